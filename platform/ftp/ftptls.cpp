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

void startDataTls(QSslSocket &data, const QSslSocket &control, const QString &peerName)
{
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
