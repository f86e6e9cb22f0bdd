// What a session over FTP keeps of its connection, and how a further connection takes it up.

#include "platform/ftp/ftpclient.h"

void FtpClient::tellSettings(ConnectionSettings &settings) const
{
    settings.protocol = ConnectionSettings::Protocol::Ftp;
    settings.host = host();
    settings.port = port();
    settings.passive = passive();
    settings.encryptionAsked = encryption();
    settings.encrypted = encrypted();
    settings.replyTimeoutMs = replyTimeout();
    settings.pipelining = pipelining();
    if (settings.encrypted)
        settings.certificate = peerCertificate();
}

namespace {

// The login and encryption of the session on `client`; its passive mode is the caller's.
void applyLogin(const ConnectionSettings &settings, FtpClient &client)
{
    client.setHost(settings.host);
    client.setPort(settings.port);
    client.setUsername(settings.user);
    client.setPassword(settings.password);
    if (!settings.encrypted) {
        client.setEncryption(Encryption::Plain);
        client.setCertificateCheck(nullptr);
        return;
    }
    client.setEncryption(Encryption::TlsRequired);
    // Asked only for a certificate the system's checks did not pass.
    const QSslCertificate accepted = settings.certificate;
    client.setCertificateCheck([accepted](const QSslCertificate &certificate, const QList<QSslError> &) {
        return !accepted.isNull() && certificate == accepted;
    });
}

} // namespace

void FtpClient::applySettings(const ConnectionSettings &settings)
{
    applyLogin(settings, *this);
    setPassive(settings.passive);
    // Set once for a new connection: switching it forgets a fallback, which a session's new
    // login keeps.
    setPipelining(settings.pipelining);
}

std::function<void()> FtpClient::applyForNewLogin(const ConnectionSettings &settings)
{
    const CertificateCheck check = certificateCheck();
    const Encryption asked = encryption();
    applyLogin(settings, *this);
    return [this, check, asked] {
        setCertificateCheck(check);
        setEncryption(asked);
    };
}

void FtpClient::applyFirstLogin(const ConnectionSettings &settings, PeerCheck check)
{
    setHost(settings.host);
    setPort(settings.port);
    setUsername(settings.user);
    setPassword(settings.password);
    setPassive(settings.passive);
    setPipelining(settings.pipelining);
    setEncryption(settings.encryptionAsked);
    if (!check) {
        setCertificateCheck(nullptr);
        return;
    }
    setCertificateCheck([this, check = std::move(check)](const QSslCertificate &certificate, const QList<QSslError> &errors) {
        PeerIdentity peer;
        peer.kind = PeerIdentity::Kind::Certificate;
        peer.host = host();
        peer.port = port();
        peer.certificate = certificate;
        peer.errors = errors;
        return check(peer);
    });
}

void FtpClient::applySwitches(const ConnectionSettings &settings)
{
    setPassive(settings.passive);
}
