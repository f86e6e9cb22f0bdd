#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace inifile_detail {
struct Document;
}

// An initialization file with the rules the program relies on: sections and keys compared
// without regard to case; keys listed in file order (at most 16384 bytes of names, each counted
// with one separator byte); a write replaces the value in place or appends the key to its
// section, a missing section goes to the end of the file, a missing file is created; a delete
// removes the line; values read back trimmed and cut at 2047 characters; integers decimal or
// hexadecimal after "$" or "0x", anything else the default; booleans written "1"/"0".
//
// Every operation opens the file afresh and lets go of it: nothing is held in memory. A write
// rewrites the whole file atomically, keeping every other line (comments, blank lines, unknown
// entries) and the file's encoding and line ends. A refused write throws AppError
// "In <path> kann nicht geschrieben werden"; a write that would leave the file as it is does not
// touch it. A write-protected file (no owner write permission) counts as refused.
//
// Names and values stay one line each: the empty key is an ordinary entry ("=value", listed
// like any other); a key holding "=" or a line break, or beginning with "[" or ";", could not
// be read back as itself, so writing it is refused and reading it yields the default; line
// breaks (and NUL) inside a value are written as blanks. A Windows-1252 file that cannot hold
// a written character becomes UTF-8 rather than lose it.
//
// Where one handler writes many entries in one go (the layout at close), a Batch reads the file
// once, makes every write in memory and writes the file once, atomically: all of its entries or
// none of them.
class IniFile
{
public:
    explicit IniFile(QString path);

    // Quarn.ini in the program's directory.
    static IniFile settings();

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;
    // Key names in file order; a name that no read could ask for (one holding a NUL) is left out.
    QStringList readSection(const QString &section) const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value);
    void deleteKey(const QString &section, const QString &key); // never reports

    class Batch
    {
    public:
        // Reads the file; throws the write error when it exists but cannot be read, as rewriting
        // what could not be read would lose it.
        explicit Batch(const IniFile &file);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

        // As the file's own writes; a key that cannot be stored throws the write error at once.
        void writeString(const QString &section, const QString &key, const QString &value);
        void writeInteger(const QString &section, const QString &key, int value);
        void writeBool(const QString &section, const QString &key, bool value);

        // Writes the file, unless the writes left it as it was. Without it nothing is written.
        void commit();

    private:
        QString m_path;
        std::unique_ptr<inifile_detail::Document> m_doc;
    };

private:
    QString m_path;
};

// The same rules on a file's bytes held in memory rather than on the file: IniFile reads and
// writes through them. Nothing here touches a file.
class IniText
{
public:
    // The file's bytes, decoded as IniFile decodes them.
    explicit IniText(const QByteArray &bytes);
    ~IniText();
    IniText(const IniText &) = delete;
    IniText &operator=(const IniText &) = delete;

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;
    QStringList readSection(const QString &section) const;

    // False, and nothing changed, for a section or key that could not be read back as itself
    // (where IniFile refuses the write).
    bool writeString(const QString &section, const QString &key, const QString &value);
    void deleteKey(const QString &section, const QString &key);

    // The text as IniFile would write it: every line with its own line end, the byte order mark
    // where the bytes began with one.
    QString text() const;

private:
    std::unique_ptr<inifile_detail::Document> m_doc;
};
