#pragma once

#include "platform/error.h"

#include <QByteArray>

class RemoteClient;
class ConnectionLostError;
struct ConnectionSettings;

// Going on after a lost connection, one rule for every job that moves files: the window's
// session and the synchronisation's workers ask it alike, so that a loss is the same thing to
// both, a new login is made the same way, a transfer taken up goes on from the same byte and a
// store the server keeps short means the same wherever it comes. How often a job may take a
// loss up, and where it stood, is each job's own affair.
namespace takeup {

// Whether `error` ended its call because the connection broke or was cut short on the way (a
// new login may take it up), not because this side ended it: a lost connection, a server that
// fell silent, or a server's refusal after which the connection is gone. An error of this side
// (Kind::Local, Kind::Cancelled) is none, also where this side closed the connection with it:
// the user's cancel or disconnect is never taken up.
bool isLoss(const AppError &error, const RemoteClient &client);

// Logs `client` in anew with the settings its session connected with: the same login, and the
// certificate or host key accepted then, so that no one is asked anything. A connection that
// still looks open is closed first: a middlebox that cut a data connection short may have
// forgotten the whole session. What the client asks with on its own connects comes back
// afterwards, also when the login fails (it throws the login's error).
void logInAgain(RemoteClient &client, const ConnectionSettings &settings);

// The byte a download goes on from after a loss: the bytes the local file already holds of
// it (`written`, -1 when the transfer never began), when the protocol can go on from a byte and
// the server's file (`serverSize`, -1 when it does not tell) is no shorter; else 0.
qint64 downloadFrom(qint64 written, qint64 serverSize, bool restarts);

// The byte an upload goes on from after a loss: the bytes the server holds (`held`, -1 when it
// does not tell), when those can only be this upload's (`ours`: the lost attempt had the
// server's go, which truncates what was there, or the name is one the upload made for itself),
// the local file is the one the upload began with, the protocol can go on from a byte, and the
// server holds less than the whole file; else 0. A file the upload never had the server's go
// for is whatever was there before (an older page, shorter or as long), and a file it holds
// whole may be such an older one too: either way the upload goes up again from its first byte.
qint64 uploadFrom(qint64 held, qint64 localSize, bool ours, bool localUnchanged, bool restarts);

// A store after which the server holds another size than was sent: its data connection was
// cut short on the way (a middlebox, a server that called a broken transfer complete), which is
// taken up as any lost connection.
ConnectionLostError storedOtherSize(const QByteArray &name, qint64 held, qint64 sent);
// Throws storedOtherSize() when the server tells a size (`held` >= 0) other than `sent`.
void checkStored(const QByteArray &name, qint64 held, qint64 sent);

} // namespace takeup
