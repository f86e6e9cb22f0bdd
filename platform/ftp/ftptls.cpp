#include "platform/ftp/ftptls.h"

#include <QSslCipher>
#include <QSslSocket>

QSslConfiguration controlTlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    return configuration;
}

namespace {
// What the data connection's socket may hold: encrypted bytes before they go to OpenSSL, and
// decrypted ones before they are read. QSslSocket copies the encrypted bytes it holds into a
// scratch buffer of their size at each pass; with a large limit that buffer is large enough for
// the allocator to hand it back to the system at every pass and fault in fresh pages at the
// next, which costs more than the few extra reads of a small limit.
constexpr qint64 dataReadBuffer = 64 * 1024;
}

void startDataTls(QSslSocket &data, const QSslSocket &control, const QString &peerName)
{
    data.setReadBufferSize(dataReadBuffer);
    QSslConfiguration configuration = control.sslConfiguration();
    // The session the control connection holds now: with TLS 1.3 the server sends its tickets
    // after the handshake, so they are taken at each data connection, not once.
    configuration.setSessionTicket(control.sslConfiguration().sessionTicket());
    data.setSslConfiguration(configuration);
    data.setPeerVerifyName(peerName);
    data.startClientEncryption();
}

QString tlsDescription(const QSslSocket &socket)
{
    const QSslCipher cipher = socket.sessionCipher();
    return cipher.protocolString() + QStringLiteral(", ") + cipher.name();
}
