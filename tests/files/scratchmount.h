#pragma once

#include <QTemporaryDir>

#include <sys/mount.h>

// A file system of its own, mounted on a temporary directory for the length of a test. Mounting
// needs the right to do so (root in CI); tests skip what needs it when isMounted() is false.
class ScratchMount
{
public:
    // type: "tmpfs" (a second mount with user extended attributes) or "ramfs" (none).
    explicit ScratchMount(const char *type)
    {
        m_mounted = m_dir.isValid()
                    && ::mount(type, m_dir.path().toLocal8Bit().constData(), type, 0, nullptr) == 0;
    }
    ~ScratchMount()
    {
        if (m_mounted)
            ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
