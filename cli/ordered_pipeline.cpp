/*
 * Runs the read, work and write steps as a pipeline. The calling thread reads frames, `jobs`
 * worker threads run steps.work, and one writer thread writes the frames in index order. All of
 * them share one mutex-guarded state: to_work is the queue of read frames, to_write holds finished
 * frames by index until the writer reaches them, and spare returns the buffers of written frames
 * to the reader. Every change to that state is followed by notify_all on one condition variable,
 * and each wait re-checks its own predicate. A failure travels with its frame to the writer, and
 * it is rethrown only after every thread has been joined.
 */
#include "cli/ordered_pipeline.h"
#include "cli/ordered_pipeline_testing.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "formats/failure.h"

namespace tessapint {

void run_ordered(int jobs, int window, const PipelineSteps &steps,
                 const ThreadStarter &start_thread)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<FrameBuffers> to_work;
    std::map<long long, FrameBuffers> to_write;
    std::vector<FrameBuffers> spare;
    // frames_read counts the frames handed on, including one whose read threw; frames_written is
    // also the index the writer waits for next.
    long long frames_read = 0;
    long long frames_written = 0;
    bool reading_done = false;
    bool stopped = false;
    std::exception_ptr failure;
    // The first frame in order whose reading or work failed; later frames
    // are not worth working on.
    long long first_failed = -1;
    // Workers use this to drop frames after the first failure, because their results could never
    // be written.
    auto failed_before = [&](long long index) { return first_failed >= 0 && first_failed < index; };
    // Under the lock: hands a failed frame to the writer.
    auto queue_failed = [&](FrameBuffers &frame, std::exception_ptr error) {
        frame.failure = error;
        // Keeps the smallest failed index: if frame 5 fails first and then frame 3, first_failed
        // becomes 3, and the writer stops there before reaching 5.
        if (first_failed < 0 || frame.index < first_failed)
            first_failed = frame.index;
        const long long index = frame.index;
        to_write.emplace(index, std::move(frame));
        changed.notify_all();
    };

    // Only the first exception is kept. stopped makes every thread's wait return, so all of them
    // exit.
    auto fail = [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (!failure)
            failure = error;
        stopped = true;
        changed.notify_all();
    };

    auto worker_loop = [&] {
        for (;;) {
            FrameBuffers frame;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopped || !to_work.empty() || reading_done; });
                // With reading done and the queue empty, this worker has nothing left to do.
                // stopped ends it even when work is still queued.
                if (stopped || to_work.empty())
                    return;
                frame = std::move(to_work.front());
                to_work.pop_front();
                // A skipped frame is neither written nor returned to spare; the writer stops at
                // the earlier failed frame before it would need this one.
                if (failed_before(frame.index))
                    continue;
            }
            // work runs outside the lock, so the workers process frames in parallel.
            try {
                steps.work(frame);
            } catch (...) {
                std::lock_guard lock(mutex);
                // The failure goes to to_write rather than to fail, so earlier frames that are
                // still being worked on can be written first.
                queue_failed(frame, std::current_exception());
                continue;
            }
            std::lock_guard lock(mutex);
            to_write.emplace(frame.index, std::move(frame));
            changed.notify_all();
        }
    };

    auto writer_loop = [&] {
        for (;;) {
            FrameBuffers frame;
            {
                std::unique_lock lock(mutex);
                // Wakes when the next frame in order is ready, or when reading has ended and every
                // frame read has been written.
                changed.wait(lock, [&] {
                    return stopped || to_write.count(frames_written) ||
                           (reading_done && frames_written == frames_read);
                });
                if (stopped || !to_write.count(frames_written))
                    return;
                auto next = to_write.find(frames_written);
                frame = std::move(next->second);
                to_write.erase(next);
            }
            // A failed frame stops the pipeline only when its turn comes, after every earlier
            // frame has been written.
            if (frame.failure) {
                fail(frame.failure);
                return;
            }
            try {
                steps.write(frame);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::lock_guard lock(mutex);
            // The written frame's buffers go back to the reader for reuse, and the increment lets
            // the reader move past the window.
            spare.push_back(std::move(frame));
            ++frames_written;
            changed.notify_all();
        }
    };

    // A process or memory limit may refuse threads: go on with those that
    // started, as long as there is a writer and one worker.
    std::thread writer;
    std::vector<std::thread> workers;
    std::string refusal;
    try {
        // The writer starts first, so workers never run without a writer.
        writer = start_thread(writer_loop);
        while (static_cast<int>(workers.size()) < jobs)
            workers.push_back(start_thread(worker_loop));
    } catch (const std::system_error &error) {
        refusal = error.code().message();
    }
    // With no writer nothing could be written, and with no worker nothing would be worked on.
    // stopped lets a writer that did start return, so it can be joined before the throw.
    if (!writer.joinable() || workers.empty()) {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            changed.notify_all();
        }
        if (writer.joinable())
            writer.join();
        throw Failure(FailureKind::out_of_resources, "cannot start a thread: " + refusal);
    }

    for (;;) {
        FrameBuffers frame;
        {
            std::unique_lock lock(mutex);
            // This bounds the window: with window 4, frames 0 to 3 read and frame 0 not yet
            // written, the reader waits here until frame 0 is written. A recorded failure also
            // ends reading, since later frames would be dropped anyway.
            changed.wait(lock, [&] { return stopped || frames_read - frames_written < window; });
            if (stopped || first_failed >= 0)
                break;
            // A reused FrameBuffers keeps whatever capacity its vectors hold; without a spare, a
            // fresh one is used.
            if (!spare.empty()) {
                frame = std::move(spare.back());
                spare.pop_back();
            }
        }
        frame.index = frames_read; // only this thread changes frames_read
        bool more = false;
        try {
            more = steps.read(frame);
        } catch (...) {
            // The frames before this one still go through in order.
            std::lock_guard lock(mutex);
            // Counted as read so that the window and the writer's end condition both include this
            // frame.
            ++frames_read;
            queue_failed(frame, std::current_exception());
            break;
        }
        // At the end of the stream, the frame taken is simply dropped, and frames_read already
        // counts every real frame.
        if (!more)
            break;
        std::lock_guard lock(mutex);
        ++frames_read;
        to_work.push_back(std::move(frame));
        changed.notify_all();
    }
    {
        // reading_done lets the workers drain to_work and then return, and lets the writer finish
        // once frames_written reaches frames_read.
        std::lock_guard lock(mutex);
        reading_done = true;
        changed.notify_all();
    }
    for (std::thread &worker : workers)
        worker.join();
    writer.join();
    // The failure is rethrown only after every thread has joined, so no thread still touches these
    // locals.
    if (failure)
        std::rethrow_exception(failure);
}

void run_ordered(int jobs, int window, const PipelineSteps &steps)
{
    // This overload starts each thread with std::thread, whose constructor throws
    // std::system_error when the system refuses.
    run_ordered(jobs, window, steps,
                [](std::function<void()> f) { return std::thread(std::move(f)); });
}

} // namespace tessapint
