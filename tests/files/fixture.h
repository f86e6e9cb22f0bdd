#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// Small helpers that build test trees on the real file system.
namespace Fixture {

inline QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

inline bool writeFile(const QString &path, const QByteArray &data = "content")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(native(path).constData(), mode) == 0;
}

// Writes to a file as an editor would, also when it is read-only: its permissions stay.
inline bool appendToFile(const QString &path, const QByteArray &data = "more")
{
    struct stat st;
    if (::stat(native(path).constData(), &st) != 0 || !setMode(path, st.st_mode | S_IWUSR))
        return false;
    QFile file(path);
    const bool written = file.open(QIODevice::Append) && file.write(data) == data.size();
    file.close();
    return setMode(path, st.st_mode & 07777) && written;
}

inline bool makeDir(const QString &path)
{
    return ::mkdir(native(path).constData(), 0755) == 0;
}

inline bool makeFifo(const QString &path)
{
    return ::mkfifo(native(path).constData(), 0644) == 0;
}

inline bool makeLink(const QString &target, const QString &path)
{
    return ::symlink(native(target).constData(), native(path).constData()) == 0;
}

inline struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::stat(native(path).constData(), &st);
    return st;
}

} // namespace Fixture
