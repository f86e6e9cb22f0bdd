#pragma once

#include <array>
#include <cstddef>
#include <vector>

// The memory of one SSH session, as libssh2's allocation callbacks use it.
//
// libssh2 allocates a buffer for every packet it reads (some 32 KiB each during a transfer) and
// frees it soon after. Once several such buffers are freed together at the top of the heap, the
// C library gives that memory back to the system, and the next packets take it again, page by
// page, each page a fault: with the socket read ahead, that cost a download a quarter of its
// time in some runs. So blocks of packet size are kept for the session's next packets instead,
// at most maxCached bytes of them, and all given back with the session.
class SshMemory
{
public:
    SshMemory() = default;
    ~SshMemory();
    SshMemory(const SshMemory &) = delete;
    SshMemory &operator=(const SshMemory &) = delete;

    void *allocate(size_t size);
    void *reallocate(void *block, size_t size);
    void release(void *block);
    // Gives every kept block back to the C library.
    void clear();

    size_t cachedBytes() const { return m_cachedBytes; }

    // Blocks from 4 KiB to 256 KiB are kept, in classes of powers of two.
    static constexpr int smallestClass = 12;
    static constexpr int largestClass = 18;
    static constexpr size_t maxCached = 8 * 1024 * 1024;

private:
    std::array<std::vector<void *>, largestClass - smallestClass + 1> m_free;
    size_t m_cachedBytes = 0;
};
