#pragma once

#include "platform/remote/connectionsettings.h"

#include <memory>

class RemoteClient;
class SftpClient;

// The connection settings of an SFTP session that has just connected on `client`, with the
// login it was given for that connect (the client does not tell it back): the host key it
// accepted is kept.
ConnectionSettings captureConnectionSettings(const SftpClient &client, const QString &user, const QString &password,
                                             const QString &keyFile, const QString &keyPassphrase, bool useAgent);

// Prepares an SFTP client for a further connection of that session: the same login, and no host
// key but the one the session accepted (or one the lists of known hosts hold); no one is asked.
void applyToClient(const ConnectionSettings &settings, SftpClient &client);
// The same for either client, by its kind (FtpClient's as in connectionsettings.h).
void applyToClient(const ConnectionSettings &settings, RemoteClient &client);

// A client of the session's protocol, prepared by applyToClient, with no parent: what a further
// connection of a session (a synchronisation's worker) connects with.
std::unique_ptr<RemoteClient> makeRemoteClient(const ConnectionSettings &settings);
