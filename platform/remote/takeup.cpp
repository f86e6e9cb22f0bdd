#include "platform/remote/takeup.h"

#include "platform/remote/connectionsettings.h"
#include "platform/remote/remoteclient.h"

#include <QScopeGuard>

namespace takeup {

bool isLoss(const AppError &error, const RemoteClient &client)
{
    switch (error.kind()) {
    case AppError::Kind::Lost:
    case AppError::Kind::TimedOut:
        return true;
    case AppError::Kind::Refused:
        // A server that says no and closes the connection with it (421).
        return !client.connected();
    case AppError::Kind::Local:
    case AppError::Kind::Cancelled:
        // This side's doing, also where it closed the connection: the user's cancel or
        // disconnect ("Nicht verbunden."), a server's reply this side will not go on after.
        return false;
    }
    return false;
}

void logInAgain(RemoteClient &client, const ConnectionSettings &settings)
{
    if (client.connected())
        client.quit();
    const std::function<void()> restoreChecks = client.applyForNewLogin(settings);
    const auto restore = qScopeGuard([&] {
        if (restoreChecks)
            restoreChecks();
    });
    client.connectAndLogin();
}

qint64 downloadFrom(qint64 written, qint64 serverSize, bool restarts)
{
    if (!restarts || written <= 0 || serverSize < written)
        return 0;
    return written;
}

qint64 uploadFrom(qint64 held, qint64 localSize, bool ours, bool localUnchanged, bool restarts)
{
    if (!ours || !localUnchanged || !restarts || held <= 0 || held >= localSize)
        return 0;
    return held;
}

ConnectionLostError storedOtherSize(const QByteArray &name, qint64 held, qint64 sent)
{
    return ConnectionLostError(QStringLiteral("Die Datei %1 hat auf dem Server %2 Bytes, gesendet wurden %3 Bytes.")
                                   .arg(remoteNameToText(name))
                                   .arg(held)
                                   .arg(sent));
}

void checkStored(const QByteArray &name, qint64 held, qint64 sent)
{
    if (held >= 0 && held != sent)
        throw storedOtherSize(name, held, sent);
}

} // namespace takeup
