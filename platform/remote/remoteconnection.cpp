/*
 * Carries a session's settings from the client that connected over to further clients of the same
 * session. The capture functions read them out of a client, and the makeRemoteClient() overload
 * that takes settings builds a client of the same protocol and applies them to it. Nothing here
 * opens a connection.
 */
#include "platform/remote/remoteconnection.h"

#include "platform/ftp/ftpclient.h"
#include "platform/sftp/sftpclient.h"

ConnectionSettings captureConnectionSettings(const RemoteClient &client, const QString &user, const QString &password)
{
    ConnectionSettings settings;
    // Comes first, so that the login set below replaces whatever the client put in those fields.
    client.tellSettings(settings);
    settings.user = user;
    settings.password = password;
    return settings;
}

ConnectionSettings captureConnectionSettings(const RemoteClient &client, const QString &user, const QString &password,
                                             const QString &keyFile, const QString &keyPassphrase, bool useAgent)
{
    ConnectionSettings settings = captureConnectionSettings(client, user, password);
    settings.keyFile = keyFile;
    settings.keyPassphrase = keyPassphrase;
    settings.useAgent = useAgent;
    return settings;
}

void applyToClient(const ConnectionSettings &settings, RemoteClient &client)
{
    client.applySettings(settings);
}

std::unique_ptr<RemoteClient> makeRemoteClient(ConnectionSettings::Protocol protocol)
{
    // The one place that names the protocols' clients.
    if (protocol == ConnectionSettings::Protocol::Sftp)
        return std::make_unique<SftpClient>();
    // Every protocol value other than Sftp ends up here.
    return std::make_unique<FtpClient>();
}

std::unique_ptr<RemoteClient> makeRemoteClient(const ConnectionSettings &settings)
{
    std::unique_ptr<RemoteClient> client = makeRemoteClient(settings.protocol);
    applyToClient(settings, *client);
    return client;
}
