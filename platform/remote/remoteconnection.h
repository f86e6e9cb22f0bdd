#pragma once

#include "platform/remote/connectionsettings.h"

#include <memory>

class RemoteClient;

// The settings of the session that has just connected on `client`, with the login it was given
// for that connect (the client does not tell it back): what the client reached (the encryption,
// the certificate or host key it accepted) is kept. An SFTP session adds the key file, its
// passphrase and whether the ssh-agent was offered.
ConnectionSettings captureConnectionSettings(const RemoteClient &client, const QString &user, const QString &password);
ConnectionSettings captureConnectionSettings(const RemoteClient &client, const QString &user, const QString &password,
                                             const QString &keyFile, const QString &keyPassphrase, bool useAgent);

// Prepares `client` for a further connection of that session. It gets what the session got, not
// what the profile asked for: an encrypted FTP session's connections require TLS (a server, or
// a man in the middle, that refuses it ends the connect with "Der Server bietet keine
// Verschlüsselung an." before the login is sent) and take no certificate but one the system's
// authorities vouch for or exactly the one the session accepted; an SFTP session's take no host
// key but the one it accepted (or one the lists of known hosts hold); no one is asked. A session
// that asked for TLS when available and got plain FTP goes on in plain FTP.
void applyToClient(const ConnectionSettings &settings, RemoteClient &client);

// A client of `protocol`, as it comes (no host, no login; FTP in active mode, plain), with no
// parent: what a session's own connect is prepared on (RemoteClient::applyFirstLogin).
std::unique_ptr<RemoteClient> makeRemoteClient(ConnectionSettings::Protocol protocol);
// A client of the session's protocol, prepared by applyToClient, with no parent: what a further
// connection of a session (a synchronisation's worker) connects with.
std::unique_ptr<RemoteClient> makeRemoteClient(const ConnectionSettings &settings);
