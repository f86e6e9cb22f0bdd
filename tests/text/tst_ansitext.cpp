/*
 * Pins down how text bytes become a QString and go back again: the choice between UTF-8 and
 * Windows-1252, the cutting into lines, and loading and saving files. The encoding found while
 * reading is handed on to the writing call, so a text goes back in the form it came in unless that
 * form cannot hold it. Functions ending in _data supply rows, and the test of the same name runs
 * once per row. File tests work in a temporary directory of their own and compare raw bytes,
 * because a comparison of decoded text would miss a changed encoding.
 */
#include "platform/error.h"
#include "platform/text/ansitext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestAnsiText : public QObject
{
    Q_OBJECT
private slots:
    void detectsAndRoundTrips_data();
    void detectsAndRoundTrips();
    void splitLines_data();
    void splitLines();
    void loadReportsMissingFile();
    void saveReportsUnwritablePath();
    void saveAndLoadKeepBytes();
    void saveLosesNoCharacter_data();
    void saveLosesNoCharacter();
};

void TestAnsiText::detectsAndRoundTrips_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("text");
    // Pure ASCII is the same in both encodings; the expected answer for it is UTF-8.
    QTest::newRow("ascii") << QByteArray("abc\r\n") << true << QStringLiteral("abc\r\n");
    QTest::newRow("utf8 umlaut") << QByteArray("Gr\xc3\xbc\xc3\x9f") << true << QStringLiteral("Grüß");
    QTest::newRow("cp1252 umlaut") << QByteArray("Gr\xfc\xdf") << false << QStringLiteral("Grüß");
    QTest::newRow("cp1252 euro and quotes") << QByteArray("\x80 \x84x\x93") << false
                                            << QString::fromUtf8("€ „x“");
    // Windows-1252 assigns no character to these five bytes. They map to the control characters of
    // the same number, 0x81 to U+0081, so that encoding can restore them.
    QTest::newRow("bytes without cp1252 meaning") << QByteArray("\x81\x8d\x8f\x90\x9d") << false
                                                  << QString::fromUtf8("\u0081\u008d\u008f\u0090\u009d");
    QTest::newRow("overlong utf8 is not utf8") << QByteArray("\xc0\xaf") << false << QString::fromUtf8("À¯");
    // 0xC3 announces a second byte that never comes, so the whole input is read as Windows-1252,
    // where 0xC3 is Ã.
    QTest::newRow("truncated utf8 is not utf8") << QByteArray("a\xc3") << false << QStringLiteral("aÃ");
}

void TestAnsiText::detectsAndRoundTrips()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QFETCH(QString, text);
    TextEncoding encoding;
    // Has to come first: this call fills in the encoding that the next two checks use.
    QCOMPARE(decodeText(bytes, &encoding), text);
    QCOMPARE(encoding == TextEncoding::Utf8, utf8);
    QCOMPARE(encodeText(text, encoding), bytes);
}

void TestAnsiText::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList();
    // The last line break closes "b" and opens no further line, so there are three entries and not
    // four.
    QTest::newRow("crlf with empty line") << QStringLiteral("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
    QTest::newRow("lone lf and cr") << QStringLiteral("a\nb\rc") << QStringList{"a", "b", "c"};
    // Only CR followed by LF counts as one end. Here LF ends "a" and CR ends an empty line.
    QTest::newRow("lf cr is two ends") << QStringLiteral("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("nul ends the text") << QStringLiteral("a\r\nb") + QChar(0) + QStringLiteral("c\r\n")
                                       << QStringList{"a", "b"};
}

void TestAnsiText::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    // The leading :: is needed, as the test method of the same name hides the global function.
    QCOMPARE(::splitLines(text), lines);
}

void TestAnsiText::loadReportsMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Hilfe.txt");
    try {
        loadTextFile(path);
        // Reached only if the call returns without throwing.
        QFAIL("no error");
    } catch (const AppError &e) {
        QCOMPARE(e.text(), QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(path));
    }
}

void TestAnsiText::saveReportsUnwritablePath()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub");
    QVERIFY(QDir(dir.path()).mkdir("sub")); // a directory of that name cannot be written as a file
    try {
        saveTextFile(path, "x", TextEncoding::Utf8);
        QFAIL("no error");
    } catch (const AppError &e) {
        QCOMPARE(e.text(), QStringLiteral("Datei %1 kann nicht erstellt werden").arg(path));
    }
}

void TestAnsiText::saveAndLoadKeepBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quarn.dat");
    const QByteArray windows("M\xfcller\r\n\x80uro\r\n");
    {
        // The inner block closes the file, which flushes it, before it is loaded below.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(windows);
    }
    const TextFile loaded = loadTextFile(path);
    QCOMPARE(loaded.encoding, TextEncoding::Windows1252);
    saveTextFile(path, loaded.text, loaded.encoding);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), windows);
}

void TestAnsiText::saveLosesNoCharacter_data()
{
    QTest::addColumn<QByteArray>("before"); // the file as it was read
    QTest::addColumn<QString>("text");      // what it holds now
    QTest::addColumn<QByteArray>("after");

    const QByteArray windows("M\xfcller\r\n");
    QTest::newRow("euro exists in windows-1252")
        << windows << QString::fromUtf8("Müller\r\n€\r\n") << QByteArray("M\xfcller\r\n\x80\r\n");
    // One character outside Windows-1252 turns the whole file into UTF-8, so the ü that was 0xFC
    // becomes 0xC3 0xBC too.
    QTest::newRow("omega makes it utf-8")
        << windows << QString::fromUtf8("Müller\r\nΩ\r\n") << QByteArray("M\xc3\xbcller\r\n\xce\xa9\r\n");
    QTest::newRow("check mark makes it utf-8")
        << windows << QString::fromUtf8("✓") << QByteArray("\xe2\x9c\x93");
    // In Windows-1252 this text would be the bytes 0xC3 0xA4, which the next load would take for a
    // UTF-8 "ä". Saving as UTF-8 avoids that.
    QTest::newRow("windows-1252 bytes that would read as utf-8")
        << windows << QString::fromUtf8("Ã¤") << QByteArray("\xc3\x83\xc2\xa4");
    QTest::newRow("utf-8 stays utf-8") << QByteArray("\xc3\xa4") << QString::fromUtf8("ä\r\nΩ")
                                       << QByteArray("\xc3\xa4\r\n\xce\xa9");
}

// Whatever the text holds comes back from the file as typed.
void TestAnsiText::saveLosesNoCharacter()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, text);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("Hilfe.txt");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const TextFile loaded = loadTextFile(path);
    // Passes the encoding of the old content with the new text, as an edit between load and save
    // would.
    saveTextFile(path, text, loaded.encoding);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
    // Detects the encoding afresh from the bytes, so it fails if they are ambiguous even when the
    // save itself lost nothing.
    QCOMPARE(loadTextFile(path).text, text);
}

QTEST_GUILESS_MAIN(TestAnsiText)
#include "tst_ansitext.moc"
