/*
 * Hands out memory through malloc and keeps released blocks of middling size for reuse. A block
 * carries its capacity in front of the caller's part, and release reads it to choose the free list
 * allocate later takes from. The lists and their byte total change together without a lock, so
 * calls on one object must not overlap.
 */
#include "platform/sftp/sshmemory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Every block starts with its capacity, so that a release knows its class; the header keeps
// the caller's part aligned as malloc's own.
constexpr size_t header = alignof(std::max_align_t);

// The class that holds `total` bytes, or -1 when blocks that size are not kept.
int classOf(size_t total)
{
    // Totals from 2049 bytes on round up to 4096; smaller ones get exactly their size from malloc.
    if (total > (size_t(1) << SshMemory::largestClass) || total <= (size_t(1) << (SshMemory::smallestClass - 1)))
        return -1;
    // For example, 32784 bytes end at 16 bits: a 64 KiB block, list 4.
    int bits = SshMemory::smallestClass;
    while ((size_t(1) << bits) < total)
        ++bits;
    return bits - SshMemory::smallestClass;
}

size_t &capacityOf(void *userBlock)
{
    return *reinterpret_cast<size_t *>(static_cast<char *>(userBlock) - header);
}

} // namespace

SshMemory::~SshMemory()
{
    clear();
}

void *SshMemory::allocate(size_t size)
{
    const size_t total = size + header;
    const int cls = classOf(total);
    size_t capacity = total;
    if (cls >= 0) {
        capacity = size_t(1) << (cls + smallestClass);
        std::vector<void *> &list = m_free[size_t(cls)];
        if (!list.empty()) {
            void *block = list.back();
            list.pop_back();
            m_cachedBytes -= capacity;
            return static_cast<char *>(block) + header;
        }
    }
    void *block = std::malloc(capacity);
    if (!block)
        return nullptr;
    *static_cast<size_t *>(block) = capacity;
    return static_cast<char *>(block) + header;
}

void *SshMemory::reallocate(void *userBlock, size_t size)
{
    if (!userBlock)
        return allocate(size);
    const size_t capacity = capacityOf(userBlock);
    // Shrinking, or growing within the rounded capacity, keeps the block in place.
    if (size + header <= capacity)
        return userBlock;
    void *grown = allocate(size);
    if (!grown)
        return nullptr;
    // The caller's length is not recorded, so the whole old part is copied. Had allocate failed,
    // the old block would still be valid.
    std::memcpy(grown, userBlock, capacity - header);
    release(userBlock);
    return grown;
}

void SshMemory::release(void *userBlock)
{
    if (!userBlock)
        return;
    void *block = static_cast<char *>(userBlock) - header;
    const size_t capacity = *static_cast<size_t *>(block);
    const int cls = classOf(capacity);
    // A kept capacity is an exact power of two, so classOf finds the class it was allocated from.
    if (cls >= 0 && m_cachedBytes + capacity <= maxCached) {
        m_free[size_t(cls)].push_back(block);
        m_cachedBytes += capacity;
        return;
    }
    std::free(block);
}

void SshMemory::clear()
{
    for (std::vector<void *> &list : m_free) {
        for (void *block : list)
            std::free(block);
        list.clear();
        list.shrink_to_fit();
    }
    m_cachedBytes = 0;
}
