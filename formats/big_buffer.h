// Memory for the large buffers of one picture (decoded pixels, PNG rows,
// compressor state), which would otherwise cost more in first-touch page
// faults than the work done in them: allocations of 1 MiB and more are
// aligned to 2 MiB and ask the kernel for transparent huge pages, and
// nothing is zero-filled that is about to be written anyway.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace tessapint {

// Asks for transparent huge pages over the whole pages of `bytes` at
// `memory`: advice only, 4 KiB pages still work.
void advise_huge_pages(void *memory, size_t bytes);

// Sizes a frame-sized buffer whose old contents are not needed. Where it
// must grow it is made anew, asking for transparent huge pages before the
// first touch: a first touch of new memory costs a page fault per 4 KiB
// page otherwise, which on some virtual machines is a large part of a
// frame's work.
void size_frame_buffer(std::vector<uint8_t> &buffer, size_t size);

// Freed with std::free. Never null: throws std::bad_alloc.
void *allocate_big(size_t bytes);

// An allocator for std::vector: big allocations as above, and elements that
// resize() adds are default-initialised (left as they are for bytes).
template <class T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t count) { return static_cast<T *>(allocate_big(count * sizeof(T))); }
    void deallocate(T *pointer, size_t) noexcept { std::free(pointer); }
    template <class U>
    void construct(U *at) noexcept
    {
        ::new (static_cast<void *>(at)) U;
    }
    template <class U, class... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const BigAllocator<U> &) const noexcept
    {
        return true;
    }
};

// Bytes that resize() does not zero.
using Bytes = std::vector<uint8_t, BigAllocator<uint8_t>>;

// The same bytes in either kind of vector.
inline bool operator==(const Bytes &a, const std::vector<uint8_t> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Makes libdeflate allocate its compressors as big buffers (a compressor at
// the upper levels holds several MiB of tables). Once per process.
void use_big_buffers_for_libdeflate();

} // namespace tessapint
