#include "platform/remote/takeup.h"

#include "platform/remote/remoteclient.h"

namespace takeup {

bool isLoss(const AppError &error, const RemoteClient &client)
{
    return error.kind() == AppError::Kind::Lost || error.kind() == AppError::Kind::TimedOut || !client.connected();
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

} // namespace takeup
