/*
 * Buffers a socket's traffic both ways. Reads are served from one large recv; short writes gather
 * until a flush, a long write, a full queue or a read that needs the kernel sends them. Results
 * are byte counts or negative errno values, and a lasting send error is kept and ends later calls.
 */
#include "platform/sftp/sshsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

SshSocketIo::SshSocketIo(int fd)
    : m_fd(fd)
    , m_in(new char[inputCapacity])
{
    m_out.reserve(outputCapacity);
}

ssize_t SshSocketIo::receive(void *buffer, size_t length)
{
    if (m_error)
        return -m_error;
    if (!hasBufferedInput()) {
        if (m_drained)
            return -EAGAIN;
        // Our requests go out before we ask the kernel for their answers.
        if (hasPendingOutput()) {
            // A full socket does not stop the read: the unsent bytes stay queued for a later
            // flush.
            const int rc = flush();
            if (rc < 0 && rc != -EAGAIN)
                return rc;
        }
        ssize_t got;
        do
            got = ::recv(m_fd, m_in.get(), inputCapacity, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            // Once set, this flag answers further reads with EAGAIN without a system call, until
            // it is cleared.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                m_drained = true;
            return -errno;
        }
        if (got == 0)
            return 0;
        // Less than asked for: the kernel had no more just now.
        m_drained = size_t(got) < inputCapacity;
        m_inBegin = 0;
        m_inEnd = size_t(got);
    }
    const size_t n = std::min(length, m_inEnd - m_inBegin);
    std::memcpy(buffer, m_in.get() + m_inBegin, n);
    m_inBegin += n;
    return ssize_t(n);
}

ssize_t SshSocketIo::send(const void *data, size_t length)
{
    if (m_error)
        return -m_error;
    if (length < gatherLimit) {
        // Only unsent bytes count. If the flush fails, nothing of this data was taken, so the
        // caller must offer it again.
        if (m_out.size() - m_outBegin + length > outputCapacity) {
            const int rc = flush();
            if (rc < 0)
                return rc;
        }
        const char *bytes = static_cast<const char *>(data);
        m_out.insert(m_out.end(), bytes, bytes + length);
        return ssize_t(length);
    }
    // Gathered bytes must leave first, or the stream would be out of order.
    const int rc = flush();
    if (rc < 0)
        return rc;
    ssize_t sent;
    do
        sent = ::send(m_fd, data, length, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        m_error = errno;
    return sent < 0 ? -errno : sent;
}

int SshSocketIo::flush()
{
    if (m_error)
        return -m_error;
    while (hasPendingOutput()) {
        // MSG_NOSIGNAL turns a broken connection into an EPIPE result instead of a SIGPIPE.
        const ssize_t sent = ::send(m_fd, m_out.data() + m_outBegin, m_out.size() - m_outBegin, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return -EAGAIN;
            m_error = errno;
            return -m_error;
        }
        // After a partial send the offset marks where the next flush resumes.
        m_outBegin += size_t(sent);
    }
    m_out.clear();
    m_outBegin = 0;
    return 0;
}
