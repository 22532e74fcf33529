#include "formats/big_buffer.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

namespace tessapint {
namespace {

constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t big = size_t{1} << 20;

void *allocate_or_null(size_t bytes)
{
    if (bytes < big)
        return std::malloc(bytes == 0 ? 1 : bytes);
    // Whole huge pages, so the kernel can back every one of them.
    const size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    if (rounded < bytes)
        return nullptr;
    void *memory = std::aligned_alloc(huge_page, rounded);
    if (memory)
        ::madvise(memory, rounded, MADV_HUGEPAGE); // advice only: 4 KiB pages still work
    return memory;
}

} // namespace

void *allocate_big(size_t bytes)
{
    if (void *memory = allocate_or_null(bytes))
        return memory;
    throw std::bad_alloc();
}

void use_big_buffers_for_libdeflate()
{
    static std::once_flag once;
    std::call_once(once, [] { libdeflate_set_memory_allocator(allocate_or_null, std::free); });
}

} // namespace tessapint
