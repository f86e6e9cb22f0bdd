// What a session over FTP keeps of its connection, and how a further connection takes it up.

#include "platform/remote/connectionsettings.h"

#include "platform/ftp/ftpclient.h"

ConnectionSettings captureConnectionSettings(const FtpClient &client, const QString &user, const QString &password)
{
    ConnectionSettings settings;
    settings.host = client.host();
    settings.port = client.port();
    settings.user = user;
    settings.password = password;
    settings.passive = client.passive();
    settings.encryptionAsked = client.encryption();
    settings.encrypted = client.encrypted();
    settings.replyTimeoutMs = client.replyTimeout();
    settings.pipelining = client.pipelining();
    if (settings.encrypted)
        settings.certificate = client.peerCertificate();
    return settings;
}

void applyToClient(const ConnectionSettings &settings, FtpClient &client)
{
    client.setHost(settings.host);
    client.setPort(settings.port);
    client.setUsername(settings.user);
    client.setPassword(settings.password);
    client.setPassive(settings.passive);
    if (!settings.encrypted) {
        client.setEncryption(FtpEncryption::Plain);
        client.setCertificateCheck(nullptr);
        return;
    }
    client.setEncryption(FtpEncryption::TlsRequired);
    // Asked only for a certificate the system's checks did not pass.
    const QSslCertificate accepted = settings.certificate;
    client.setCertificateCheck([accepted](const QSslCertificate &certificate, const QList<QSslError> &) {
        return !accepted.isNull() && certificate == accepted;
    });
}
