#include "platform/remote/remoteconnection.h"

#include "platform/ftp/ftpclient.h"
#include "platform/sftp/sftpclient.h"

ConnectionSettings captureConnectionSettings(const SftpClient &client, const QString &user, const QString &password,
                                             const QString &keyFile, const QString &keyPassphrase, bool useAgent)
{
    ConnectionSettings settings;
    settings.protocol = ConnectionSettings::Protocol::Sftp;
    settings.host = client.host();
    settings.port = client.port();
    settings.user = user;
    settings.password = password;
    settings.encrypted = true;
    settings.keyFile = keyFile;
    settings.keyPassphrase = keyPassphrase;
    settings.useAgent = useAgent;
    settings.replyTimeoutMs = client.replyTimeout();
    settings.hostKey = client.hostKey().key;
    return settings;
}

void applyToClient(const ConnectionSettings &settings, SftpClient &client)
{
    client.setHost(settings.host);
    client.setPort(settings.port);
    client.setUsername(settings.user);
    client.setPassword(settings.password);
    client.setKeyFile(settings.keyFile, settings.keyPassphrase);
    client.setUseAgent(settings.useAgent);
    // Asked only for a key the lists of known hosts do not hold.
    const QByteArray accepted = settings.hostKey;
    client.setHostKeyCheck([accepted](const HostKeyInfo &info) { return !accepted.isEmpty() && info.key == accepted; });
}

void applyToClient(const ConnectionSettings &settings, RemoteClient &client)
{
    if (auto *sftp = qobject_cast<SftpClient *>(&client))
        applyToClient(settings, *sftp);
    else if (auto *ftp = qobject_cast<FtpClient *>(&client))
        applyToClient(settings, *ftp);
}

std::unique_ptr<RemoteClient> makeRemoteClient(const ConnectionSettings &settings)
{
    std::unique_ptr<RemoteClient> client;
    if (settings.protocol == ConnectionSettings::Protocol::Sftp)
        client = std::make_unique<SftpClient>();
    else
        client = std::make_unique<FtpClient>();
    applyToClient(settings, *client);
    // Set once for a new connection: switching it forgets a fallback, which a session's new
    // login keeps.
    if (auto *ftp = qobject_cast<FtpClient *>(client.get()))
        ftp->setPipelining(settings.pipelining);
    return client;
}
