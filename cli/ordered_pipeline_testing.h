// For tests only: run_ordered with the starting of its threads in the test's
// hands, so that a test can play a system that refuses threads.
#pragma once

#include <functional>
#include <thread>

#include "cli/ordered_pipeline.h"

namespace tessapint {

// Starts a thread; throws std::system_error when it cannot, as std::thread
// does.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// run_ordered, starting its writer and then its workers with start_thread.
void run_ordered(int jobs, int window, const PipelineSteps &steps,
                 const ThreadStarter &start_thread);

} // namespace tessapint
