#pragma once

#include <cstddef>
#include <memory>
#include <sys/types.h>
#include <vector>

// The non-blocking socket under an SSH session, as libssh2's send and receive callbacks use it.
//
// During a download libssh2 sends every SFTP read request as a packet of its own and drains the
// socket until it would block several times for each packet it reads: one system call each,
// which on a fast link was a quarter of a download's time. So:
// - reads are served from a buffer that one recv fills as far as the kernel has data;
// - once a recv found the kernel's queue empty, further reads say "would block" without asking
//   the kernel again, until rearm() (before each of the session's steps; a wait on the socket is
//   always followed by one);
// - small packets wait in a second buffer and go out together: when a read next asks the kernel,
//   when the buffer is full, before a large packet, or by flush() when the step ends. Large
//   packets (file data on upload) are sent as they come, without a copy.
// Values returned are what libssh2 expects of its callbacks: a byte count or -errno.
class SshSocketIo
{
public:
    explicit SshSocketIo(int fd);

    int fd() const { return m_fd; }
    ssize_t receive(void *buffer, size_t length);
    ssize_t send(const void *data, size_t length);

    // Sends what waits: 0 once nothing is left, -EAGAIN while the socket takes no more, -errno
    // when the connection failed (then also the next receive or send reports it).
    int flush();
    bool hasPendingOutput() const { return m_outBegin < m_out.size(); }
    bool hasBufferedInput() const { return m_inBegin < m_inEnd; }
    void rearm() { m_drained = false; }

    static constexpr size_t inputCapacity = 64 * 1024;
    static constexpr size_t gatherLimit = 4096;
    static constexpr size_t outputCapacity = 64 * 1024;

private:
    int m_fd;
    std::unique_ptr<char[]> m_in;
    size_t m_inBegin = 0;
    size_t m_inEnd = 0;
    bool m_drained = false;
    std::vector<char> m_out;
    size_t m_outBegin = 0;
    int m_error = 0;
};
