// How many frames of a video are worked on at once: as many as the jobs
// ask for, as long as their buffers fit in a memory budget.
#pragma once

#include <cstddef>

namespace tessapint {

struct FramesInFlight {
    int workers; // threads working on frames
    int window;  // frames read and not yet written
};

// Two frames a worker, so that reading and writing overlap the work. Each
// frame in flight holds up to two buffers of `frame_bytes` (the frame as read
// and as written) and each worker a picture of its own besides: about four
// frames a worker, and as many workers as `jobs` asks for and `budget_bytes`
// holds. At least one worker and two frames, whatever the frame's size.
FramesInFlight frames_in_flight(int jobs, size_t frame_bytes, size_t budget_bytes);

// What the frame buffers of one video may take: 1 GiB, or a quarter of the
// physical memory where that is less.
size_t frame_memory_budget();

} // namespace tessapint
