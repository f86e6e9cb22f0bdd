#pragma once

#include "platform/error.h"

#include <QByteArray>

class RemoteClient;

// Going on after a lost connection, one rule for every job that moves files: the window's
// session and the synchronisation's workers ask it alike, so that a transfer taken up goes on
// from the same byte and a reply after a loss means the same wherever it comes.
namespace takeup {

// Whether `error` ended its call because the connection broke or was cut short on the way (a
// new login may take it up), not because the server or this side said no: a lost connection, a
// server that fell silent, or any error after which the connection is gone.
bool isLoss(const AppError &error, const RemoteClient &client);

// The byte a download goes on from after a loss: the bytes the local file already holds of
// it (`written`, -1 when the transfer never began), when the protocol can go on from a byte and
// the server's file (`serverSize`, -1 when it does not tell) is no shorter; else 0.
qint64 downloadFrom(qint64 written, qint64 serverSize, bool restarts);

// The byte an upload goes on from after a loss: the bytes the server holds (`held`, -1 when it
// does not tell), when those can only be this upload's (`ours`: the server had opened the file
// for it, which truncates what was there, or the name is one the upload made for itself), the
// local file is the one the upload began with, the protocol can go on from a byte, and the
// server holds less than the whole file; else 0. A file the server holds whole may still be an
// older one of the same size: it goes up again.
qint64 uploadFrom(qint64 held, qint64 localSize, bool ours, bool localUnchanged, bool restarts);

// A store after which the server holds another size than was sent: its data connection was
// cut short on the way (a middlebox, a server that called a broken transfer complete), which is
// taken up as any lost connection.
ConnectionLostError storedOtherSize(const QByteArray &name, qint64 held, qint64 sent);

} // namespace takeup
