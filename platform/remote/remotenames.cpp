/*
 * Converts names between the server's bytes and text.
 */
#include "platform/remote/remoteclient.h"

#include <QStringDecoder>

bool isAsciiName(QByteArrayView bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

QString remoteNameToText(const QByteArray &name)
{
    // Most names are plain ASCII: taken as they are, without the decoder.
    if (isAsciiName(name))
        return QString::fromLatin1(name);
    // Stateless makes a sequence cut off at the end count as an error; ConvertInitialBom keeps a
    // leading byte order mark in the name.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(name);
    if (!decoder.hasError())
        return text;
    // Latin-1 has a character for every byte: E4 alone becomes "ä".
    return QString::fromLatin1(name);
}

QByteArray textToRemoteName(const QString &text)
{
    return text.toUtf8();
}
