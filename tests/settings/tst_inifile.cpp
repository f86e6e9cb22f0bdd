/*
 * Checks IniFile on real files and IniText on bytes in memory, comparing exact bytes, returned
 * values or the text of the error thrown. Most tests come in pairs: a function ending in _data
 * fills a table, and Qt runs the test of the same name once for each row. Such a test usually puts
 * the row's bytes on disk, performs one operation and compares the outcome. Tests that need no
 * special permissions on the directory share one temporary directory and keep apart by file name;
 * those about refusals and locked directories create their own. Reads, and the rules for what may
 * be stored, are also checked on IniText, so that both classes are held to the same behaviour.
 */
#include "platform/error.h"
#include "platform/settings/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <optional>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <unistd.h>

namespace {

// Sets aside, for the calling thread and as long as it lives, the capabilities by which root
// reads and writes whatever the permission bits say (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so
// that a test run as root meets the refusals a user meets. They stay permitted and come back.
class WithoutFileOverride
{
public:
    // Reads the thread's capability sets, then writes them back with two effective bits cleared.
    // If either call fails the thread keeps what it had and active() stays false, so a caller has
    // to ask active() before relying on refusals.
    WithoutFileOverride()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // Only the effective set is reduced. The permitted set still holds both bits, and without
        // them there the destructor could not raise them again. The two capabilities have the
        // numbers 1 and 2, so both lie in the first 32-bit word and the mask clears the value 6.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Capabilities belong to a thread, so the object has to be destroyed on the thread that
    // created it.
    ~WithoutFileOverride()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would put the saved sets back a second time, and so could end the reduced state while
    // the original is still meant to hold it.
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;
    bool active() const { return m_active; }

private:
    // Process id 0 means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface carries 64 capability bits in two 32-bit structures, so the
    // kernel reads and writes two elements; a single one would be overrun.
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};


// A file that cannot be opened gives a null array. QCOMPARE treats that as equal to an empty one,
// but it differs from any expected content that has bytes.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// WriteOnly truncates, so nothing of an earlier row's file survives. The QFile closes on return,
// which puts the bytes in the file before an IniFile opens the path. A failed check leaves only
// this helper: the test is marked as failed, but its caller runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The message expected in AppError, with the path in the platform's notation. It has to match the
// program's text letter for letter.
QString writeError(const QString &path)
{
    return QStringLiteral("In %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(path));
}

// A settings file as the Windows program left it: Windows-1252, CR LF, a comment, a blank line.
const QByteArray kWindowsFile("; Kommentar\r\n[HOSTS]\r\nM\xfcller=ftp.example.de\r\nalt=h2\r\n\r\n[NAME]\r\nM\xfcller=hans\r\n");

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void edits_data();
    void edits();
    void reads_data();
    void reads();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void readSection_data();
    void readSection();
    void readSectionLimit_data();
    void readSectionLimit();
    void refusedWrites_data();
    void refusedWrites();
    void refusedDeleteIsSilent();
    void writableFileInLockedDirectory();
    void everyOperationSeesTheFileAnew();
    void rewriteKeepsPermissions();
    void textInMemory_data();
    void textInMemory();

private:
    // Lives as long as the test object, so files stay from row to row. Tests whose rows may expect
    // a missing file therefore remove theirs first.
    QTemporaryDir m_dir;
};

// Each row: the file before (null: no file), one operation, the file's exact bytes after.
void TestIniFile::edits_data()
{
    QTest::addColumn<QByteArray>("before");
    // One of write, writeInt, writeBool or delete; the test takes any other word as delete. The
    // value column is always text and is converted to suit the operation.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray w = kWindowsFile;
    // The key is asked for as MÜLLER, yet the line keeps the file's own spelling and the single
    // byte \xfc; only the text after the equals sign changes.
    QTest::newRow("replace in place, key in other case, Windows-1252 kept")
        << w << "write" << "name" << QString::fromUtf8("MÜLLER") << "fritz"
        << QByteArray("; Kommentar\r\n[HOSTS]\r\nM\xfcller=ftp.example.de\r\nalt=h2\r\n\r\n[NAME]\r\nM\xfcller=fritz\r\n");
    // The new line goes directly after alt=h2, before the blank line that separates the sections,
    // not after that blank line.
    QTest::newRow("new key is the last entry of its section")
        << w << "write" << "HOSTS" << "neu" << "ftp.neu.de"
        << QByteArray("; Kommentar\r\n[HOSTS]\r\nM\xfcller=ftp.example.de\r\nalt=h2\r\nneu=ftp.neu.de\r\n\r\n[NAME]\r\nM\xfcller=hans\r\n");
    QTest::newRow("new section at the end") << w << "writeInt" << "FORM" << "TOP" << "12"
                                            << w + "[FORM]\r\nTOP=12\r\n";
    QTest::newRow("delete, key in other case")
        << w << "delete" << "hosts" << "ALT" << ""
        << QByteArray("; Kommentar\r\n[HOSTS]\r\nM\xfcller=ftp.example.de\r\n\r\n[NAME]\r\nM\xfcller=hans\r\n");
    QTest::newRow("delete of a missing key") << w << "delete" << "HOSTS" << "nix" << "" << w;
    QTest::newRow("delete in a missing section") << w << "delete" << "FORM" << "TOP" << "" << w;
    // Both x=1 and X=3 have to go. A read takes the first match, so a second line left behind
    // would show its value after the delete.
    QTest::newRow("delete removes every line of the key")
        << QByteArray("[A]\r\nx=1\r\ny=2\r\nX=3\r\n") << "delete" << "A" << "x" << ""
        << QByteArray("[A]\r\ny=2\r\n");

    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows: \x9fe would be read as one escape.
    QTest::newRow("missing file: CR LF, UTF-8") << QByteArray() << "write" << "HOSTS" << QString::fromUtf8("Müller")
                                               << QString::fromUtf8("Grüße")
                                               << QByteArray("[HOSTS]\r\nM\xc3\xbcller=Gr\xc3\xbc\xc3\x9f" "e\r\n");
    QTest::newRow("bool true written 1") << QByteArray() << "writeBool" << "FORM" << "MAX" << "true"
                                         << QByteArray("[FORM]\r\nMAX=1\r\n");
    QTest::newRow("bool false written 0") << QByteArray("[FORM]\r\nMAX=2\r\n") << "writeBool" << "form" << "max"
                                          << "false" << QByteArray("[FORM]\r\nMAX=0\r\n");
    QTest::newRow("negative integer") << QByteArray("[FORM]\r\nTOP=$64\r\n") << "writeInt" << "FORM" << "TOP" << "-5"
                                      << QByteArray("[FORM]\r\nTOP=-5\r\n");
    QTest::newRow("LF file stays LF") << QByteArray("[A]\nx=1\n") << "write" << "A" << "y" << "2"
                                      << QByteArray("[A]\nx=1\ny=2\n");
    // The old last line first gets the line end it lacked; otherwise the new entry would be glued
    // to it as x=1y=2.
    QTest::newRow("last line without line end") << QByteArray("[A]\r\nx=1") << "write" << "A" << "y" << "2"
                                                << QByteArray("[A]\r\nx=1\r\ny=2\r\n");
    // The line x=1 keeps its lone CR, and the added line ends in LF like the first line of the
    // file.
    QTest::newRow("mixed line ends each kept") << QByteArray("[A]\n[B]\r\nx=1\r") << "write" << "B" << "y" << "2"
                                              << QByteArray("[A]\n[B]\r\nx=1\ry=2\n");
    // Everything up to the equals sign stays as written, while the blank after it belongs to the
    // old value and goes with it.
    QTest::newRow("blanks around names kept") << QByteArray("[ HOSTS ]\r\n  a  = 1\r\n") << "write" << "hosts"
                                             << "A" << "2" << QByteArray("[ HOSTS ]\r\n  a  =2\r\n");
    // The search has to go on past the first [A]. Stopping there would add a second z to that
    // section and leave the old value in the later one.
    QTest::newRow("section twice: key found in the later one")
        << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=1\r\n[a]\r\nz=1\r\n") << "write" << "A" << "Z" << "2"
        << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=1\r\n[a]\r\nz=2\r\n");
    QTest::newRow("section twice: new key after its last entry")
        << QByteArray("[A]\r\nx=1\r\n[a]\r\nz=1\r\n; Ende\r\n") << "write" << "A" << "w" << "3"
        << QByteArray("[A]\r\nx=1\r\n[a]\r\nz=1\r\nw=3\r\n; Ende\r\n");
    // The x=1 at the top belongs to no section, so it is not a match for x in [A], and a new line
    // is added.
    QTest::newRow("lines before the first section untouched") << QByteArray("x=1\r\n[A]\r\n") << "write" << "A"
                                                              << "x" << "2" << QByteArray("x=1\r\n[A]\r\nx=2\r\n");
    QTest::newRow("comment and value with =") << QByteArray("[A]\r\n;x=alt\r\nx=a=b\r\n") << "write" << "A" << "x"
                                             << "c" << QByteArray("[A]\r\n;x=alt\r\nx=c\r\n");
    QTest::newRow("empty key is an entry like any other") << QByteArray("[HOSTS]\r\na=1\r\n") << "write" << "HOSTS"
                                                          << "" << "leer" << QByteArray("[HOSTS]\r\na=1\r\n=leer\r\n");
    // CR, LF and NUL each become one blank, so the CR LF after a leaves two blanks and the other
    // two characters leave one each.
    QTest::newRow("line breaks in a value become blanks")
        << QByteArray("[A]\r\n") << "write" << "A" << "x" << QStringLiteral("a\r\nb\nc") + QChar(0) + "d"
        << QByteArray("[A]\r\nx=a  b c d\r\n");
    // Ł has no byte in Windows-1252, so the whole file is converted, not just the new line: the
    // \xfc of the existing entry becomes \xc3\xbc.
    QTest::newRow("character outside Windows-1252 turns the file to UTF-8")
        << QByteArray("[A]\r\nx=M\xfcller\r\n") << "write" << "A" << "y" << QString::fromUtf8("Łódź")
        << QByteArray("[A]\r\nx=M\xc3\xbcller\r\ny=\xc5\x81\xc3\xb3" "d\xc5\xba\r\n");
    // In Windows-1252 the two characters would be stored as the bytes C3 BC, which are also valid
    // UTF-8 for ü, so the next read could not tell them apart. As UTF-8 they take four bytes, C3
    // 83 and C2 BC, and come back unchanged.
    QTest::newRow("Windows-1252 bytes that would read as UTF-8 turn the file to UTF-8")
        << QByteArray("[A]\r\nx=\xfc\r\n") << "write" << "A" << "x" << QString::fromUtf8("Ã¼")
        << QByteArray("[A]\r\nx=\xc3\x83\xc2\xbc\r\n");
    QTest::newRow("byte order mark kept") << QByteArray("\xef\xbb\xbf[A]\r\nx=1\r\n") << "write" << "a" << "x" << "2"
                                          << QByteArray("\xef\xbb\xbf[A]\r\nx=2\r\n");
}

void TestIniFile::edits()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, op);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const QString path = m_dir.filePath(QStringLiteral("edit.ini"));
    // All rows use the same path, so the file of the previous row has to go or a row with a null
    // array would not start without a file.
    QFile::remove(path);
    if (!before.isNull())
        writeBytes(path, before);
    IniFile ini(path);
    if (op == "write")
        ini.writeString(section, key, value);
    else if (op == "writeInt")
        ini.writeInteger(section, key, value.toInt());
    else if (op == "writeBool")
        ini.writeBool(section, key, value == "true");
    else
        ini.deleteKey(section, key);
    QCOMPARE(readBytes(path), after);
    // Reads the value back through the same object. The expectation follows the two rules for
    // values: CR, LF and NUL turn to blanks when written, and outer blanks are dropped when read.
    if (op == "write") {
        QString stored = value;
        for (QChar &c : stored) {
            if (c == u'\r' || c == u'\n' || c == QChar(0))
                c = u' ';
        }
        QCOMPARE(ini.readString(section, key, "fehlt"), stored.trimmed());
    }
}

// The word vorgabe is the default handed to readString, so a row expecting it says that no entry
// was found. An entry with an empty value has to give an empty string instead.
void TestIniFile::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("missing file") << QByteArray() << "A" << "x" << "vorgabe";
    QTest::newRow("missing section") << QByteArray("[B]\r\nx=1\r\n") << "A" << "x" << "vorgabe";
    QTest::newRow("key of another section") << QByteArray("[A]\r\n[B]\r\nx=1\r\n") << "A" << "x" << "vorgabe";
    QTest::newRow("names without regard to case") << QByteArray("[DirL]\r\nKunde=/srv/web\r\n") << "DIRL" << "kUNDE"
                                                  << "/srv/web";
    QTest::newRow("blanks trimmed") << QByteArray("[A]\r\n x =  a b \t\r\n") << "A" << "x" << "a b";
    QTest::newRow("empty value is not the default") << QByteArray("[A]\r\nx=\r\n") << "A" << "x" << "";
    QTest::newRow("value holding =") << QByteArray("[A]\r\nx=a=b\r\n") << "A" << "x" << "a=b";
    QTest::newRow("comment is no entry") << QByteArray("[A]\r\n;x=1\r\n") << "A" << "x" << "vorgabe";
    QTest::newRow("line without = is no entry") << QByteArray("[A]\r\nx\r\n") << "A" << "x" << "vorgabe";
    QTest::newRow("first of two wins") << QByteArray("[A]\r\nx=1\r\nX=2\r\n") << "A" << "x" << "1";
    QTest::newRow("Windows-1252") << QByteArray("[A]\r\nx=M\xfcller\r\n") << "A" << "x" << QString::fromUtf8("Müller");
    QTest::newRow("text after the section bracket") << QByteArray("[A] ; alt\r\nx=1\r\n") << "A" << "x" << "1";
    QTest::newRow("empty key") << QByteArray("[A]\r\n=leer\r\nb=2\r\n") << "A" << "" << "leer";
    QTest::newRow("key after the empty key") << QByteArray("[A]\r\n=leer\r\nb=2\r\n") << "A" << "b" << "2";
    // A line splits at its first equals sign, so a=b=c is the key a with the value b=c.
    QTest::newRow("key holding = is never found") << QByteArray("[A]\r\na=b=c\r\n") << "A" << "a=b" << "vorgabe";
    QTest::newRow("cut at 2047") << "[A]\r\nx=" + QByteArray(3000, 'a') + "\r\n" << "A" << "x"
                                 << QString(2047, u'a');
    // Blanks have to be trimmed before the cut. Cutting the padded text at 2047 first would keep
    // the leading blank and only 2046 letters.
    QTest::newRow("2047 exactly") << "[A]\r\nx= " + QByteArray(2047, 'b') + " \r\n" << "A" << "x"
                                  << QString(2047, u'b');
}

void TestIniFile::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    const QString path = m_dir.filePath(QStringLiteral("read.ini"));
    QFile::remove(path);
    if (!file.isNull())
        writeBytes(path, file);
    QCOMPARE(IniFile(path).readString(section, key, "vorgabe"), expected);
    // The same bytes held in memory read alike.
    QCOMPARE(IniText(file).readString(section, key, "vorgabe"), expected);
}

// Rows expecting 200 get the default, because their text is not a valid integer. No row stores a
// number equal to 200, so a default cannot pass for a parsed value.
void TestIniFile::readInteger_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << QByteArray("385") << 385;
    // Six times 16 plus 4 is 100; read as decimal digits it would be 64.
    QTest::newRow("dollar hex") << QByteArray("$64") << 100;
    QTest::newRow("0x hex") << QByteArray("0x1F") << 31;
    QTest::newRow("0X hex, lower digits") << QByteArray("0X1f") << 31;
    QTest::newRow("blanks around") << QByteArray(" 12 ") << 12;
    QTest::newRow("negative") << QByteArray("-5") << -5;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    QTest::newRow("negative hex") << QByteArray("-$10") << -16;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483648LL);
    // Hex may fill all 32 bits and is then taken as a signed pattern, so eight F digits give -1.
    // Decimal has to stay within the signed range: 2147483648, one above the largest, already
    // gives the default, as does hex with nine digits.
    QTest::newRow("32-bit hex pattern") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("letters") << QByteArray("abc") << 200;
    QTest::newRow("empty") << QByteArray("") << 200;
    QTest::newRow("trailing text") << QByteArray("12abc") << 200;
    QTest::newRow("inner blank") << QByteArray("1 2") << 200;
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << 200;
    QTest::newRow("hex overflow") << QByteArray("$100000000") << 200;
    QTest::newRow("prefix only") << QByteArray("$") << 200;
    QTest::newRow("0x only") << QByteArray("0x") << 200;
    QTest::newRow("hex digit without prefix") << QByteArray("1F") << 200;
    // These bytes are a digit by its Unicode class, so a parser that asks only for that class
    // would accept them.
    QTest::newRow("non-ASCII digit") << QByteArray("\xd9\xa3") << 200;
}

void TestIniFile::readInteger()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    const QString path = m_dir.filePath(QStringLiteral("int.ini"));
    writeBytes(path, "[FORM]\r\nTOP=" + stored + "\r\n");
    QCOMPARE(IniFile(path).readInteger("FORM", "TOP", 200), expected);
    QCOMPARE(IniText("[FORM]\r\nTOP=" + stored + "\r\n").readInteger("FORM", "TOP", 200), expected);
}

void TestIniFile::readBool_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::newRow("2 is true") << QByteArray("[FORM]\r\nMAX=2\r\n") << false << true;
    QTest::newRow("-1 is true") << QByteArray("[FORM]\r\nMAX=-1\r\n") << false << true;
    QTest::newRow("0 is false") << QByteArray("[FORM]\r\nMAX=0\r\n") << true << false;
    // The text ja is not a number, so the result follows the default; the pair of rows with both
    // defaults shows that it is not simply read as true or false.
    QTest::newRow("text: default true") << QByteArray("[FORM]\r\nMAX=ja\r\n") << true << true;
    QTest::newRow("text: default false") << QByteArray("[FORM]\r\nMAX=ja\r\n") << false << false;
    QTest::newRow("missing: default") << QByteArray("[FORM]\r\n") << true << true;
}

void TestIniFile::readBool()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    const QString path = m_dir.filePath(QStringLiteral("bool.ini"));
    writeBytes(path, file);
    QCOMPARE(IniFile(path).readBool("form", "max", defaultValue), expected);
}

void TestIniFile::readSection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("names");
    // The comment, the blank line and the x without an equals sign give no name, and c lies in
    // another section. B repeats b without regard to case, so the first spelling stays and the
    // list is b, a, d.
    QTest::newRow("file order, every occurrence of the section, a repeated key once")
        << QByteArray("[hosts]\r\nb=1\r\n; a=0\r\n\r\nx\r\na=2\r\n[X]\r\nc=3\r\n[HOSTS]\r\nB=4\r\nd=5\r\n")
        << QStringList{"b", "a", "d"};
    QTest::newRow("empty key listed, others stay listed") << QByteArray("[HOSTS]\r\nx=1\r\n=2\r\ny=3\r\n")
                                                          << QStringList{"x", "", "y"};
    QTest::newRow("Windows-1252 names") << QByteArray("[HOSTS]\r\nM\xfcller=1\r\n")
                                        << QStringList{QString::fromUtf8("Müller")};
    // QByteArrayLiteral takes its length from the literal and keeps the NULs inside; a QByteArray
    // built from a plain char pointer would end at the first one.
    QTest::newRow("a name holding NUL, which no read finds, is left out")
        << QByteArrayLiteral("[HOSTS]\r\nM\xfc\x01\x00`\x80\x00\x01\x90\xdcller=l\r\nb=2\r\n") << QStringList{"b"};
    QTest::newRow("missing section") << QByteArray("[NAME]\r\nx=1\r\n") << QStringList();
    QTest::newRow("missing file") << QByteArray() << QStringList();
}

void TestIniFile::readSection()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, names);
    const QString path = m_dir.filePath(QStringLiteral("section.ini"));
    QFile::remove(path);
    if (!file.isNull())
        writeBytes(path, file);
    QCOMPARE(IniFile(path).readSection("HOSTS"), names);
    QCOMPARE(IniText(file).readSection("HOSTS"), names);
}

// Names are counted in bytes of the file's encoding, each with one separator byte.
void TestIniFile::readSectionLimit_data()
{
    QTest::addColumn<QByteArray>("lastName"); // after 163 names of 99 bytes (16300 bytes counted)
    QTest::addColumn<bool>("lastListed");
    // The 163 names count 100 bytes each, which makes 16300. Adding 83 and a separator gives
    // 16384, which still fits; 84 and a separator gives 16385.
    QTest::newRow("83 bytes reach 16384 exactly") << QByteArray(83, 'z') << true;
    QTest::newRow("84 bytes pass the limit") << QByteArray(84, 'z') << false;
    // Counted as characters these 42 would fit easily; at two bytes each they come to 84 and pass
    // the limit.
    QTest::newRow("42 umlauts in UTF-8 are 84 bytes") << QString(42, u'ü').toUtf8() << false;
    QTest::newRow("41 umlauts and a letter in UTF-8 reach it") << QString(QString(41, u'ü') + u'z').toUtf8() << true;
}

void TestIniFile::readSectionLimit()
{
    QFETCH(QByteArray, lastName);
    QFETCH(bool, lastListed);
    QByteArray file = "[HOSTS]\r\n";
    // The numbers run from 100 to 262, always three digits, so each name is distinct and exactly
    // 99 bytes long.
    for (int i = 0; i < 163; ++i)
        file += QByteArray::number(100 + i) + QByteArray(96, 'n') + "=h\r\n";
    // The empty key at the end would cost only its separator byte. After a refused 84-byte name it
    // would still fit, yet 163 names are expected: the list ends at the first name that passes the
    // limit instead of skipping it.
    file += lastName + "=h\r\n" + "=leer\r\n";
    const QString path = m_dir.filePath(QStringLiteral("limit.ini"));
    writeBytes(path, file);
    const QStringList names = IniFile(path).readSection("HOSTS");
    QCOMPARE(names.size(), lastListed ? 164 : 163);
    QCOMPARE(names.first(), "100" + QString(96, u'n'));
    if (lastListed)
        QCOMPARE(names.last(), QString::fromUtf8(lastName));
}

void TestIniFile::refusedWrites_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("key");
    QTest::newRow("directory does not exist") << "missing dir" << "x";
    QTest::newRow("the file's name is a directory") << "dir as path" << "x";
    QTest::newRow("read-only file") << "read-only file" << "x";
    QTest::newRow("directory without write permission") << "read-only dir" << "x";
    QTest::newRow("file that cannot be read is not replaced") << "unreadable file" << "x";
    // In the plain rows the file itself could be written and the key is what gets refused. Stored
    // as it stands, each of these keys would read back as something else: another key, a section
    // header, a comment or several lines.
    QTest::newRow("key holding =") << "plain" << "a=b";
    QTest::newRow("key looking like a section") << "plain" << "[HOSTS]";
    QTest::newRow("key looking like a comment") << "plain" << ";x";
    QTest::newRow("key holding a line break") << "plain" << "a\r\n[NAME]\r\nb";
}

void TestIniFile::refusedWrites()
{
    QFETCH(QString, setup);
    QFETCH(QString, key);
    // Root passes permission bits by its capabilities: this thread sets them aside meanwhile.
    std::optional<WithoutFileOverride> asAUser;
    if (geteuid() == 0 && (setup == "read-only dir" || setup == "unreadable file")) {
        asAUser.emplace();
        // QSKIP leaves out only the current row; the others still run.
        if (!asAUser->active())
            QSKIP("permission bits do not stop root, and its capabilities could not be set aside");
    }

    QTemporaryDir dir;
    QString path = dir.filePath("Quarn.ini");
    const QByteArray content("[A]\r\nx=1\r\n");
    if (setup == "missing dir") {
        path = dir.filePath("fehlt/Quarn.ini");
    } else if (setup == "dir as path") {
        QVERIFY(QDir(dir.path()).mkdir("Quarn.ini"));
    } else if (setup == "read-only dir") {
        // Read and execute let the directory be searched but allow no new entry, and the settings
        // file does not exist yet, so it would have to be created.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    } else {
        writeBytes(path, content);
        if (setup == "read-only file")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        // The file may be written but not read. A write that took the unreadable content for empty
        // would lose x=1.
        if (setup == "unreadable file")
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    }

    IniFile ini(path);
    try {
        ini.writeString("A", key, "2");
        QFAIL("no error");
    } catch (const AppError &e) {
        // A refused key is reported with the same message as a file that cannot be written.
        QCOMPARE(e.text(), writeError(path));
    }
    if (setup == "read-only file") {
        // Writing what the file holds already is no write at all.
        ini.writeString("A", "x", "1");
    }
    asAUser.reset();
    // The permissions come back before the checks, since readBytes has to open the file and
    // QTemporaryDir has to delete its content. For the missing directory there is nothing at the
    // path to change, and the result is ignored.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // In the three directory setups no file may have appeared. One of them has a directory at that
    // path, so the check asks for a regular file and not for mere existence.
    if (setup == "plain" || setup.endsWith("file"))
        QCOMPARE(readBytes(path), content);
    else
        QVERIFY(!QFileInfo(path).isFile());
}

// Where writeString throws AppError, deleteKey has to return quietly, both for a read-only file
// and for a directory that does not exist. There is no try here, so an exception would fail the
// test.
void TestIniFile::refusedDeleteIsSilent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quarn.ini");
    const QByteArray content("[PASSWORT]\r\nx=alt\r\n");
    writeBytes(path, content);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    IniFile(path).deleteKey("PASSWORT", "x");
    IniFile(dir.filePath("fehlt/Quarn.ini")).deleteKey("PASSWORT", "x");
    QCOMPARE(readBytes(path), content);
}

void TestIniFile::writableFileInLockedDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quarn.ini");
    writeBytes(path, "[A]\r\nx=1\r\n");
    // No file can be created or renamed in this directory, so replacing the settings file by a
    // temporary one is impossible and the change has to go into the existing file.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    IniFile(path).writeString("A", "x", "2");
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(readBytes(path), QByteArray("[A]\r\nx=2\r\n"));
}

void TestIniFile::everyOperationSeesTheFileAnew()
{
    const QString path = m_dir.filePath(QStringLiteral("fresh.ini"));
    IniFile ini(path);
    ini.writeString("HOSTS", "a", "1");
    // Changes the file behind the object's back. Had ini kept its earlier content, the list would
    // show a, and the next write would bring a=1 back and lose b=2.
    writeBytes(path, "[HOSTS]\r\nb=2\r\n");
    QCOMPARE(ini.readSection("HOSTS"), QStringList{"b"});
    ini.writeString("HOSTS", "c", "3");
    QCOMPARE(readBytes(path), QByteArray("[HOSTS]\r\nb=2\r\nc=3\r\n"));
}

void TestIniFile::rewriteKeepsPermissions()
{
    const QString path = m_dir.filePath(QStringLiteral("private.ini"));
    writeBytes(path, "[A]\r\nx=1\r\n");
    // On Unix, permissions() reports the rights of the current user beside those of the owner, so
    // the flags for both have to be in the expected value. Group and others have none, which a
    // file newly created under a usual umask would not preserve.
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    QVERIFY(QFile::setPermissions(path, mode));
    IniFile(path).writeString("A", "x", "2");
    QCOMPARE(QFile::permissions(path), mode);
}

// The rules on bytes held in memory: the text comes back line for line, each line with its own
// end; a write and a delete act there as on the file, and what cannot be stored is refused.
void TestIniFile::textInMemory_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Latin-1 and Windows-1252 differ only in the bytes 80 to 9F, and this file has none of them,
    // so fromLatin1 gives the right text.
    QTest::newRow("Windows file") << kWindowsFile << QString::fromLatin1(kWindowsFile);
    QTest::newRow("mixed line ends, last line without one") << QByteArray("[A]\n[B]\r\nx=1\rlast")
                                                             << QStringLiteral("[A]\n[B]\r\nx=1\rlast");
    // The three bytes of the mark appear in the text as one character, U+FEFF.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[A]\r\nx=1\r\n")
                                     << QString(QChar(0xFEFF)) + QStringLiteral("[A]\r\nx=1\r\n");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestIniFile::textInMemory()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    IniText ini(bytes);
    QCOMPARE(ini.text(), text);

    // IniText answers with true or false where IniFile throws. The CR and LF inside the value
    // become two blanks and the outer blanks go on reading, hence v, two blanks, w.
    QVERIFY(ini.writeString("Neu", "k", " v\r\nw "));
    QCOMPARE(ini.readString("NEU", "K", "fehlt"), "v  w");
    // The new section comes after all existing text, so the old text has to remain the exact
    // beginning, even where its last line had no line end.
    QVERIFY(ini.text().startsWith(text));
    ini.deleteKey("neu", "k");
    QCOMPARE(ini.readString("Neu", "k", "fehlt"), "fehlt");
    // Taken after the delete, so that the comparison below covers the two refused writes alone.
    const QString unchanged = ini.text();
    QVERIFY(!ini.writeString("Neu", "a=b", "v"));
    QVERIFY(!ini.writeString("Ne]u", "k", "v"));
    QCOMPARE(ini.text(), unchanged);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
