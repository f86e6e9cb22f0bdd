#include "platform/settings/inifile.h"

#include "platform/error.h"
#include "platform/settings/programdir.h"
#include "platform/text/ansitext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <optional>

namespace inifile_detail {

struct Line
{
    QString text;
    QString end; // the line's own line end as found in the file; empty for a last line without one
};

// The whole file as lines, each with its own line end, so that a rewrite gives back every
// untouched line byte for byte.
struct Document
{
    bool exists = false;
    QString loadedText; // the text as read for a write, to tell whether the writes changed it
    TextEncoding encoding = TextEncoding::Utf8;
    bool byteOrderMark = false;
    QList<Line> lines;
    QString newLineEnd = QStringLiteral("\r\n"); // new files get the line ends of the Windows program

    QString text() const
    {
        QString out;
        if (byteOrderMark)
            out.append(QChar(0xFEFF));
        for (const Line &line : lines) {
            out.append(line.text);
            out.append(line.end);
        }
        return out;
    }
};

} // namespace inifile_detail

namespace {

using inifile_detail::Document;
using inifile_detail::Line;

constexpr qsizetype kMaxValueLength = 2047;
constexpr qsizetype kMaxSectionListBytes = 16384;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

QString trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

bool holdsLineBreak(const QString &text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return true;
    }
    return false;
}

// A section name that can stand between brackets on a line of its own.
std::optional<QString> normalizedSection(const QString &section)
{
    QString name = trimBlanks(section);
    if (name.contains(u']') || holdsLineBreak(name))
        return std::nullopt;
    return name;
}

// A key name that reads back as itself from a "key=value" line: no "=", no line break, and not
// mistaken for a section header or a comment. Such keys cannot be stored at all.
std::optional<QString> normalizedKey(const QString &key)
{
    QString name = trimBlanks(key);
    if (name.contains(u'=') || holdsLineBreak(name) || name.startsWith(u'[') || name.startsWith(u';'))
        return std::nullopt;
    return name;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    QString name;       // section name or key
    qsizetype eqPos = -1; // position of the "=" of an entry
};

ParsedLine parseLine(const QString &text)
{
    ParsedLine parsed;
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    if (start == text.size() || text[start] == u';')
        return parsed;
    if (text[start] == u'[') {
        const qsizetype close = text.indexOf(u']', start + 1);
        const qsizetype stop = close < 0 ? text.size() : close;
        parsed.kind = LineKind::Section;
        parsed.name = trimBlanks(QStringView(text).mid(start + 1, stop - start - 1));
        return parsed;
    }
    const qsizetype eq = text.indexOf(u'=', start);
    if (eq < 0)
        return parsed;
    parsed.kind = LineKind::Entry;
    parsed.name = trimBlanks(QStringView(text).mid(start, eq - start));
    parsed.eqPos = eq;
    return parsed;
}

// The file's bytes as lines, each with its own line end.
void parseDocument(const QByteArray &bytes, Document &doc)
{
    QString text = decodeText(bytes, &doc.encoding);
    if (doc.encoding == TextEncoding::Utf8 && bytes.startsWith("\xef\xbb\xbf")) {
        doc.byteOrderMark = true;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    }
    bool endSeen = false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        const qsizetype endLength = (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        Line line{text.mid(start, i - start), text.mid(i, endLength)};
        if (!endSeen) {
            doc.newLineEnd = line.end;
            endSeen = true;
        }
        doc.lines.append(std::move(line));
        i += endLength - 1;
        start = i + 1;
    }
    if (start < n)
        doc.lines.append(Line{text.mid(start), QString()});
}

enum class LoadResult { Loaded, Missing, Unreadable };

LoadResult loadDocument(const QString &path, Document &doc)
{
    QFile file(path);
    if (!file.exists())
        return LoadResult::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return LoadResult::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return LoadResult::Unreadable;
    doc.exists = true;
    parseDocument(bytes, doc);
    return LoadResult::Loaded;
}

// Where an entry stands in the document: every line of the section's key, and where a new key
// of the section would go.
struct EntryPlace
{
    QList<qsizetype> entryLines;   // lines holding the key, in file order
    qsizetype appendAfter = -1;    // last entry (or header) of the section's last occurrence
};

EntryPlace findEntry(const Document &doc, const QString &section, const QString &key)
{
    EntryPlace place;
    bool inSection = false;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine parsed = parseLine(doc.lines[i].text);
        if (parsed.kind == LineKind::Section) {
            inSection = sameName(parsed.name, section);
            if (inSection)
                place.appendAfter = i;
        } else if (parsed.kind == LineKind::Entry && inSection) {
            place.appendAfter = i;
            if (sameName(parsed.name, key))
                place.entryLines.append(i);
        }
    }
    return place;
}

std::optional<QString> readRaw(const Document &doc, const QString &section, const QString &key)
{
    const std::optional<QString> sectionName = normalizedSection(section);
    const std::optional<QString> keyName = normalizedKey(key);
    if (!sectionName || !keyName)
        return std::nullopt;
    const EntryPlace place = findEntry(doc, *sectionName, *keyName);
    if (place.entryLines.isEmpty())
        return std::nullopt;
    const QString &text = doc.lines[place.entryLines.first()].text;
    const qsizetype eq = parseLine(text).eqPos;
    QString value = trimBlanks(QStringView(text).mid(eq + 1));
    if (value.size() > kMaxValueLength) {
        qsizetype cut = kMaxValueLength;
        if (value[cut - 1].isHighSurrogate())
            --cut; // never leave half a character
        value = trimBlanks(QStringView(value).left(cut));
    }
    return value;
}

std::optional<QString> readRaw(const QString &path, const QString &section, const QString &key)
{
    Document doc;
    if (loadDocument(path, doc) != LoadResult::Loaded)
        return std::nullopt;
    return readRaw(doc, section, key);
}

// A whole number as the class library's string conversion reads it: optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x". Hexadecimal takes up to 32 bits (so $FFFFFFFF
// is -1); anything else, including trailing text and overflow, is not a number.
std::optional<int> parseInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == n)
        return std::nullopt;
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * (hex ? 16 : 10) + quint64(digit);
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex) {
        quint32 bits = quint32(magnitude);
        if (negative)
            bits = 0u - bits;
        return int(qint32(bits));
    }
    if (magnitude > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return int(negative ? -qint64(magnitude) : qint64(magnitude));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

[[noreturn]] void throwWriteError(const QString &path)
{
    throw AppError(QStringLiteral("In %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(path)));
}

// A file that must not be replaced: not a plain file, or write-protected. The owner's write
// bit counts even for a user (root) whom the permission bits would not stop.
bool writeProtected(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    return !info.isFile() || !info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner);
}

// Writes the document's text back in the encoding it was read in, or as UTF-8 where that
// would lose a character (writeTextFile).
void saveDocument(const QString &path, const Document &doc)
{
    const QString text = doc.text();
    if (doc.exists && text == doc.loadedText)
        return;
    if (writeProtected(path) || !writeTextFile(path, text, doc.encoding))
        throwWriteError(path);
}

Document loadForWrite(const QString &path)
{
    Document doc;
    if (loadDocument(path, doc) == LoadResult::Unreadable)
        throwWriteError(path); // rewriting what we could not read would lose it
    doc.loadedText = doc.text();
    return doc;
}

// A value read as a whole number; the default where there is none or it is no number.
int integerOr(const std::optional<QString> &raw, int defaultValue)
{
    if (!raw)
        return defaultValue;
    return parseInteger(*raw).value_or(defaultValue);
}

QStringList sectionKeys(const Document &doc, const QString &section)
{
    QStringList names;
    const std::optional<QString> sectionName = normalizedSection(section);
    if (!sectionName)
        return names;
    QSet<QString> seen;
    qsizetype bytes = 0;
    bool inSection = false;
    for (const Line &line : std::as_const(doc.lines)) {
        const ParsedLine parsed = parseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            inSection = sameName(parsed.name, *sectionName);
            continue;
        }
        if (parsed.kind != LineKind::Entry || !inSection)
            continue;
        // A name that no read can ask for (it holds a NUL) is no key to offer.
        if (!normalizedKey(parsed.name))
            continue;
        // A key written twice is one entry (reads and writes find the first); list it once.
        const QString folded = parsed.name.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        bytes += encodeText(parsed.name, doc.encoding).size() + 1;
        if (bytes > kMaxSectionListBytes)
            break;
        names.append(parsed.name);
    }
    return names;
}

// False, with the document unchanged, for a section or key that could not be read back as
// itself.
bool writeEntry(Document &doc, const QString &section, const QString &key, const QString &value)
{
    const std::optional<QString> sectionName = normalizedSection(section);
    const std::optional<QString> keyName = normalizedKey(key);
    if (!sectionName || !keyName)
        return false;
    // A value is one line: a line break in it would start a line of its own.
    QString stored = value;
    for (QChar &c : stored) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }

    const EntryPlace place = findEntry(doc, *sectionName, *keyName);
    if (!place.entryLines.isEmpty()) {
        Line &line = doc.lines[place.entryLines.first()];
        line.text = line.text.left(parseLine(line.text).eqPos + 1) + stored;
    } else {
        const QString entry = *keyName + u'=' + stored;
        if (place.appendAfter >= 0) {
            doc.lines.insert(place.appendAfter + 1, Line{entry, doc.newLineEnd});
            if (doc.lines[place.appendAfter].end.isEmpty())
                doc.lines[place.appendAfter].end = doc.newLineEnd;
        } else {
            if (!doc.lines.isEmpty() && doc.lines.last().end.isEmpty())
                doc.lines.last().end = doc.newLineEnd;
            doc.lines.append(Line{u'[' + *sectionName + u']', doc.newLineEnd});
            doc.lines.append(Line{entry, doc.newLineEnd});
        }
    }
    return true;
}

// Removes every line of the key; false when there is none.
bool removeEntry(Document &doc, const QString &section, const QString &key)
{
    const std::optional<QString> sectionName = normalizedSection(section);
    const std::optional<QString> keyName = normalizedKey(key);
    if (!sectionName || !keyName)
        return false;
    const EntryPlace place = findEntry(doc, *sectionName, *keyName);
    for (qsizetype i = place.entryLines.size() - 1; i >= 0; --i)
        doc.lines.removeAt(place.entryLines[i]);
    return !place.entryLines.isEmpty();
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

IniFile IniFile::settings()
{
    return IniFile(programFile(QStringLiteral("Quarn.ini")));
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return readRaw(m_path, section, key).value_or(defaultValue);
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    return integerOr(readRaw(m_path, section, key), defaultValue);
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QStringList IniFile::readSection(const QString &section) const
{
    Document doc;
    if (loadDocument(m_path, doc) != LoadResult::Loaded)
        return QStringList();
    return sectionKeys(doc, section);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Batch batch(*this);
    batch.writeString(section, key, value);
    batch.commit();
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, boolText(value));
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    if (!normalizedSection(section) || !normalizedKey(key))
        return;
    try {
        Document doc = loadForWrite(m_path);
        if (removeEntry(doc, section, key))
            saveDocument(m_path, doc);
    } catch (const AppError &) {
        // A delete that the file refuses is not reported.
    }
}

IniFile::Batch::Batch(const IniFile &file)
    : m_path(file.path())
    , m_doc(std::make_unique<Document>(loadForWrite(m_path)))
{
}

IniFile::Batch::~Batch() = default;

void IniFile::Batch::writeString(const QString &section, const QString &key, const QString &value)
{
    if (!writeEntry(*m_doc, section, key, value))
        throwWriteError(m_path);
}

void IniFile::Batch::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::Batch::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, boolText(value));
}

void IniFile::Batch::commit()
{
    saveDocument(m_path, *m_doc);
}

IniText::IniText(const QByteArray &bytes)
    : m_doc(std::make_unique<Document>())
{
    m_doc->exists = true;
    parseDocument(bytes, *m_doc);
}

IniText::~IniText() = default;

QString IniText::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return readRaw(*m_doc, section, key).value_or(defaultValue);
}

int IniText::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    return integerOr(readRaw(*m_doc, section, key), defaultValue);
}

bool IniText::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QStringList IniText::readSection(const QString &section) const
{
    return sectionKeys(*m_doc, section);
}

bool IniText::writeString(const QString &section, const QString &key, const QString &value)
{
    return writeEntry(*m_doc, section, key, value);
}

void IniText::deleteKey(const QString &section, const QString &key)
{
    removeEntry(*m_doc, section, key);
}

QString IniText::text() const
{
    return m_doc->text();
}
