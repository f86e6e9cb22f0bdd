/*
 * Checks the two parsers and the one formatter that deal with FTP addresses: what a user typed
 * into the host field, the port in a server's 229 reply, and the EPRT command line. Each _data
 * function fills a table, and Qt Test runs the test function of the same name once per row. The
 * parsers report bad input by throwing AppError, and its text is compared as well, so the German
 * messages are part of the contract tested here. No server is contacted and the rows share no
 * state.
 */
#include "platform/error.h"
#include "platform/ftp/hostaddress.h"

#include <QHostAddress>
#include <QtTest>

class TestHostAddress : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void extendedPassivePort_data();
    void extendedPassivePort();
    void extendedPortCommand_data();
    void extendedPortCommand();
};

// What the host field may hold: without a port, 21; otherwise the error the user is shown.
void TestHostAddress::parse_data()
{
    // An empty error marks a row that must be accepted. In refused rows host and port are only
    // fillers, because parse() compares them after a successful return alone.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");

    QTest::newRow("name") << "ftp.example.org" << "ftp.example.org" << 21 << "";
    QTest::newRow("name with port") << "ftp.example.org:2121" << "ftp.example.org" << 2121 << "";
    // Blanks at the ends are dropped before parsing, while a blank inside the name makes the host
    // invalid, as the row "blank inside" shows.
    QTest::newRow("blanks around") << "  ftp.example.org:990 " << "ftp.example.org" << 990 << "";
    QTest::newRow("single label") << "localhost" << "localhost" << 21 << "";
    QTest::newRow("umlaut name") << "ftp.müller.de" << "ftp.müller.de" << 21 << "";
    QTest::newRow("trailing dot") << "example.org." << "example.org." << 21 << "";
    QTest::newRow("ipv4") << "127.0.0.1" << "127.0.0.1" << 21 << "";
    QTest::newRow("ipv4 with port") << "127.0.0.1:65535" << "127.0.0.1" << 65535 << "";
    // The port is read as decimal despite the leading zero: 021 gives 21, where octal reading
    // would give 17.
    QTest::newRow("port with leading zero") << "host:021" << "host" << 21 << "";
    // Without brackets, text with several colons counts as one IPv6 address, so the last group is
    // not taken for a port. An IPv6 host can carry a port only in the bracketed form.
    QTest::newRow("ipv6 loopback") << "::1" << "::1" << 21 << "";
    QTest::newRow("ipv6") << "2001:db8::20" << "2001:db8::20" << 21 << "";
    QTest::newRow("ipv6 mapped ipv4") << "::ffff:192.0.2.1" << "::ffff:192.0.2.1" << 21 << "";
    QTest::newRow("ipv6 in brackets") << "[::1]" << "::1" << 21 << "";
    QTest::newRow("ipv6 with port") << "[2001:db8::20]:2121" << "2001:db8::20" << 2121 << "";

    // The message quotes the text after trimming, so nothing follows the colon here.
    QTest::newRow("blanks only") << "   " << "" << 0 << "Ungültiger Host: ";
    QTest::newRow("port only") << ":21" << "" << 0 << "Ungültiger Host: :21";
    QTest::newRow("blank inside") << "ftp example.org" << "" << 0 << "Ungültiger Host: ftp example.org";
    QTest::newRow("url") << "ftp://example.org" << "" << 0 << "Ungültiger Host: ftp://example.org";
    QTest::newRow("user in it") << "hans@example.org" << "" << 0 << "Ungültiger Host: hans@example.org";
    QTest::newRow("double dot") << "example..org" << "" << 0 << "Ungültiger Host: example..org";
    QTest::newRow("empty port") << "example.org:" << "" << 0 << "Ungültiger Port: ";
    QTest::newRow("named port") << "example.org:ftp" << "" << 0 << "Ungültiger Port: ftp";
    // Only digits may form a port. A plain conversion such as QString::toInt would accept the plus
    // sign.
    QTest::newRow("signed port") << "example.org:+21" << "" << 0 << "Ungültiger Port: +21";
    QTest::newRow("port 0") << "example.org:0" << "" << 0 << "Der Port muss zwischen 1 und 65535 liegen, nicht 0.";
    // Two different messages: 65536 is still read as a number and gets the range text, while
    // 99999999999999, which does not fit in 32 bits, is reported as no valid port at all.
    QTest::newRow("port 65536") << "example.org:65536" << ""
                                << 0 << "Der Port muss zwischen 1 und 65535 liegen, nicht 65536.";
    QTest::newRow("huge port") << "example.org:99999999999999" << "" << 0 << "Ungültiger Port: 99999999999999";
    QTest::newRow("bad ipv6") << "2001:db8::zz" << "" << 0 << "Ungültiger Host: 2001:db8::zz";
    // Several colons and no brackets make the whole text an address, so the complaint is about the
    // host and not about the port "21x".
    QTest::newRow("ipv6 then port without brackets") << "::1:21x" << "" << 0 << "Ungültiger Host: ::1:21x";
    // Brackets are reserved for IPv6 addresses; a name or an IPv4 address inside them is refused
    // even with a valid port behind.
    QTest::newRow("name in brackets") << "[example.org]:21" << "" << 0 << "Ungültiger Host: [example.org]:21";
    QTest::newRow("ipv4 in brackets") << "[127.0.0.1]" << "" << 0 << "Ungültiger Host: [127.0.0.1]";
    QTest::newRow("unclosed bracket") << "[::1:21" << "" << 0 << "Ungültiger Host: [::1:21";
    QTest::newRow("text after bracket") << "[::1]21" << "" << 0 << "Ungültiger Host: [::1]21";
    QTest::newRow("bad port after bracket") << "[::1]:" << "" << 0 << "Ungültiger Port: ";
    // The zone stays part of the host, since a link-local address cannot be reached without it.
    QTest::newRow("ipv6 with zone") << "[fe80::1%eth0]:2121" << "fe80::1%eth0" << 2121 << "";
    QTest::newRow("zone holding a bracket") << "::1%eth0]" << "" << 0 << "Ungültiger Host: ::1%eth0]";
    QTest::newRow("empty zone") << "[::1%]:21" << "" << 0 << "Ungültiger Host: [::1%]:21";
    // Nine NUL characters sit between "::d" and "dt]". Code that treats the text as a C string
    // would stop after "::d", which is a valid address, so the row demands that the full length is
    // checked. The expected message repeats the text with its NULs.
    const QString goesOnAfterNul = QStringLiteral("::d") + QString(9, QChar(0)) + QStringLiteral("dt]");
    QTest::newRow("ipv6 going on after a NUL") << goesOnAfterNul << "" << 0
                                                << QStringLiteral("Ungültiger Host: ") + goesOnAfterNul;
}

void TestHostAddress::parse()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);
    try {
        const HostAndPort parsed = parseHostAndPort(typed);
        // Reaching this line in a row that expects an error means the input was wrongly accepted;
        // the failure output then shows the host.
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("accepted: ") + parsed.host));
        QCOMPARE(parsed.host, host);
        QCOMPARE(int(parsed.port), port);
    } catch (const AppError &e) {
        // If a row that should be accepted throws, error is empty and the comparison fails with
        // the message in view.
        QCOMPARE(e.text(), error);
    }
}

void TestHostAddress::extendedPassivePort_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("port"); // 0: refused as an invalid reply
    QTest::newRow("rfc example") << QByteArray("229 Entering Extended Passive Mode (|||6446|)") << 6446;
    // The delimiter is whatever character the reply uses, not necessarily a bar.
    QTest::newRow("other delimiter") << QByteArray("229 EPSV ok (!!!1025!)") << 1025;
    QTest::newRow("highest") << QByteArray("229 (|||65535|)") << 65535;
    QTest::newRow("text after") << QByteArray("229 Entering Extended Passive Mode (|||21000|). Thanks") << 21000;
    // The fields for protocol and address must be empty; a filled one spoils the reply although
    // 6446 is a valid port.
    QTest::newRow("address given") << QByteArray("229 (|2|::1|6446|)") << 0;
    QTest::newRow("port zero") << QByteArray("229 (|||0|)") << 0;
    QTest::newRow("port too big") << QByteArray("229 (|||65536|)") << 0;
    QTest::newRow("no port") << QByteArray("229 (||||)") << 0;
    // With 1 as the delimiter this would split into 1, 1, 1, 6446, 1 and yield 6446. Digits are
    // refused as delimiters because the end of the port would be ambiguous.
    QTest::newRow("digit delimiter") << QByteArray("229 (11164461)") << 0;
    QTest::newRow("unclosed") << QByteArray("229 (|||6446|") << 0;
    QTest::newRow("sign") << QByteArray("229 (|||+6446|)") << 0;
    QTest::newRow("no parenthesis") << QByteArray("229 Entering Extended Passive Mode") << 0;
}

void TestHostAddress::extendedPassivePort()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, port);
    try {
        // The leading :: reaches the free function; inside the class the test slot of the same
        // name hides it.
        QCOMPARE(int(::extendedPassivePort(reply)), port);
    } catch (const AppError &e) {
        // Throwing is right only for rows with port 0, so a good reply that is refused fails here.
        QCOMPARE(port, 0);
        QCOMPARE(e.text(), QStringLiteral("Ungültige Antwort des Servers: ") + QString::fromLatin1(reply));
    }
}

void TestHostAddress::extendedPortCommand_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("ipv6") << "::1" << 5282 << QByteArray("EPRT |2|::1|5282|");
    QTest::newRow("ipv6 long") << "2001:db8::20" << 21 << QByteArray("EPRT |2|2001:db8::20|21|");
    // The zone is left out of the command: it names an interface of this machine and means nothing
    // to the server.
    QTest::newRow("ipv6 scoped") << "fe80::1%lo" << 40000 << QByteArray("EPRT |2|fe80::1|40000|");
    // The first field is the address family, 1 for IPv4 and 2 for IPv6, and follows from the
    // address itself.
    QTest::newRow("ipv4") << "132.235.1.2" << 6275 << QByteArray("EPRT |1|132.235.1.2|6275|");
}

void TestHostAddress::extendedPortCommand()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QByteArray, command);
    QCOMPARE(::extendedPortCommand(QHostAddress(address), quint16(port)), command);
}

QTEST_APPLESS_MAIN(TestHostAddress)
#include "tst_hostaddress.moc"
