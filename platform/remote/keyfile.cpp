#include "platform/remote/keyfile.h"

#include <QByteArray>
#include <QFile>

bool keyFileIsEncrypted(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(1 << 20);
    const QByteArray begin = QByteArrayLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    const qsizetype start = text.indexOf(begin);
    if (start < 0)
        return text.contains("ENCRYPTED");
    const qsizetype end = text.indexOf("-----END", start + begin.size());
    QByteArray body = text.mid(start + begin.size(), end < 0 ? -1 : end - start - begin.size());
    body = QByteArray::fromBase64(body.simplified().replace(' ', QByteArray()));
    // "openssh-key-v1" NUL, then the cipher's name as an SSH string.
    const QByteArray magic("openssh-key-v1\0", 15);
    if (!body.startsWith(magic) || body.size() < magic.size() + 4)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(body.constData() + magic.size());
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    return body.mid(magic.size() + 4, qsizetype(length)) != "none";
}
