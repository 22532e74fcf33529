#include "formats/big_buffer.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace tessapint {
namespace {

constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t big = size_t{1} << 20;
// WebAssembly's memory has no huge pages: there a big buffer is a plain
// one, which the alignment would only make up to 2 MiB larger.
#ifdef __EMSCRIPTEN__
constexpr bool huge_pages = false;
#else
constexpr bool huge_pages = true;
#endif

void *allocate_or_null(size_t bytes)
{
    if (bytes < big || !huge_pages)
        return std::malloc(bytes == 0 ? 1 : bytes);
    // Whole huge pages, so the kernel can back every one of them.
    const size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    if (rounded < bytes)
        return nullptr;
    void *memory = std::aligned_alloc(huge_page, rounded);
    if (memory)
        advise_huge_pages(memory, rounded);
    return memory;
}

} // namespace

void advise_huge_pages(void *memory, size_t bytes)
{
    // Whole pages inside the allocation only; huge pages cover the 2 MiB
    // stretches among them.
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(page - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

void size_frame_buffer(std::vector<uint8_t> &buffer, size_t size)
{
    if (buffer.capacity() < size) {
        std::vector<uint8_t> fresh;
        fresh.reserve(size);
        advise_huge_pages(fresh.data(), size);
        buffer = std::move(fresh);
    }
    buffer.resize(size);
}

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
