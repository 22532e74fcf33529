// Runs a per-frame job on several threads while the frames are read and
// written in order on threads of their own. At most `window` frames are held
// at once, and their buffers are reused, so memory stays bounded whatever the
// length of the stream.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tessapint {

struct FrameBuffers {
    long long index = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    int delay = 0; // how long the frame is shown, where the output needs it
    long long position = -1; // where the worker reads the frame itself, where the reader only found it
    std::shared_ptr<const void> source; // what the reader handed on besides input
    // What reading or working on this frame threw, reported when the frame's
    // turn to be written comes, so that the first bad frame in order is the
    // one reported whatever the number of jobs.
    std::exception_ptr failure;
};

struct PipelineSteps {
    // Fills frame.input with frame number frame.index, counted from 0; false
    // at the end of the stream.
    std::function<bool(FrameBuffers &frame)> read;
    // Turns frame.input into frame.output. Runs on any worker thread.
    std::function<void(FrameBuffers &frame)> work;
    // Consumes frame.output; called in input order.
    std::function<void(const FrameBuffers &frame)> write;
};

// Returns when every frame read has been written. An exception thrown by any
// step stops the pipeline and is rethrown here; of the frames that failed to
// be read or worked on, the first in order is the one reported. Runs with as many of the
// `jobs` workers as the system lets it start; throws Failure when it cannot
// start the writer and one worker.
void run_ordered(int jobs, int window, const PipelineSteps &steps);

} // namespace tessapint
