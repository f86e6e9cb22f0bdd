#include "platform/remote/remoteclient.h"

#include <QStringDecoder>

QString remoteNameToText(const QByteArray &name)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(name);
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(name);
}

QByteArray textToRemoteName(const QString &text)
{
    return text.toUtf8();
}
