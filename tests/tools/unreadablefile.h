#pragma once

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Makes a file unreadable for this process while the guard lives: no permission bits, and,
// since root may read anything, the effective user switched to nobody when the tests run as root
// (its directory is opened to everyone meanwhile, so that the file can still be found and
// replaced).
class UnreadableFile
{
public:
    explicit UnreadableFile(const QString &path) : m_path(path), m_dir(QFileInfo(path).absolutePath())
    {
        ::chmod(QFile::encodeName(m_path).constData(), 0);
        if (::geteuid() == 0) {
            ::chmod(QFile::encodeName(m_dir).constData(), 0777);
            m_switched = ::seteuid(65534) == 0;
        }
    }
    ~UnreadableFile()
    {
        if (m_switched && ::seteuid(0) != 0)
            qFatal("cannot become root again");
        ::chmod(QFile::encodeName(m_dir).constData(), 0700);
        ::chmod(QFile::encodeName(m_path).constData(), 0644);
    }
    UnreadableFile(const UnreadableFile &) = delete;
    UnreadableFile &operator=(const UnreadableFile &) = delete;

private:
    QString m_path;
    QString m_dir;
    bool m_switched = false;
};
