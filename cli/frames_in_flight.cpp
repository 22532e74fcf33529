/*
 * Sizes the worker pool and read-ahead window for one video from the job count and a memory budget
 * taken from physical memory.
 */
#include "cli/frames_in_flight.h"

#include <unistd.h>

#include <algorithm>

namespace tessapint {

FramesInFlight frames_in_flight(int jobs, size_t frame_bytes, size_t budget_bytes)
{
    constexpr size_t frames_a_worker_holds = 4;
    jobs = std::max(1, jobs);
    size_t workers = static_cast<size_t>(jobs);
    if (frame_bytes > 0)
        workers = std::min(workers, budget_bytes / frame_bytes / frames_a_worker_holds);
    const int chosen = static_cast<int>(std::max<size_t>(1, workers));
    return {chosen, 2 * chosen};
}

size_t frame_memory_budget()
{
    constexpr size_t cap = size_t{1} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return cap;
    // The pages are divided by 4 before multiplying.
    return std::min(cap, static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size));
}

} // namespace tessapint
