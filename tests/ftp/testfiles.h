#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtTest>

#include <algorithm>

// A file of `size` bytes: all 256 byte values in turn, or random bytes from a fixed seed.
inline void makeFile(const QString &path, qint64 size, bool random = false)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QRandomGenerator generator(42);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        for (qint64 i = 0; i < n; ++i)
            chunk[i] = random ? char(generator.generate() & 0xff) : char((done + i) & 0xff);
        QCOMPARE(file.write(chunk.constData(), n), n);
        done += n;
    }
}

// The SHA-256 of a file's content in hex; "missing" when it cannot be read.
inline QByteArray hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}
