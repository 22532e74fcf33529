#include "cli/ordered_pipeline.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "formats/failure.h"

namespace tessapint {
namespace {

// CPUs' worth of time a quota of `granted` microseconds per `period` gives,
// rounded up; 0 for no quota.
int cpus_in_quota(long long granted, long long period)
{
    if (granted <= 0 || period <= 0)
        return 0;
    return static_cast<int>(std::max(1LL, (granted + period - 1) / period));
}

// cgroup v2 keeps the quota as "QUOTA PERIOD" (or "max PERIOD") in cpu.max;
// v1 in cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
int cgroup_cpus(const std::filesystem::path &group, bool v2)
{
    std::string quota;
    long long period = 0;
    if (v2) {
        std::ifstream in(group / "cpu.max");
        if (!(in >> quota >> period) || quota == "max")
            return 0;
    } else {
        std::ifstream quota_file(group / "cpu.cfs_quota_us"), period_file(group / "cpu.cfs_period_us");
        if (!(quota_file >> quota) || !(period_file >> period))
            return 0;
    }
    return cpus_in_quota(std::atoll(quota.c_str()), period);
}

} // namespace

int cgroup_cpu_limit(const std::filesystem::path &membership_file,
                     const std::filesystem::path &cgroup_root)
{
    int cpus = 0;
    // Lines of /proc/self/cgroup are "ID:CONTROLLERS:PATH"; v2's is "0::PATH".
    // The quota may be set on this process's cgroup or on any above it.
    std::ifstream membership(membership_file);
    std::string line;
    while (std::getline(membership, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const bool v2 = second == first + 1;
        bool cpu_controller = false;
        std::istringstream controllers(line.substr(first + 1, second - first - 1));
        for (std::string name; std::getline(controllers, name, ',');)
            cpu_controller = cpu_controller || name == "cpu";
        if (!v2 && !cpu_controller)
            continue;
        const std::filesystem::path root = v2 ? cgroup_root : cgroup_root / "cpu";
        std::filesystem::path group = root / line.substr(second + 1).substr(1);
        for (int depth = 0; depth < 64; ++depth) {
            if (const int quota = cgroup_cpus(group, v2))
                cpus = cpus == 0 ? quota : std::min(cpus, quota);
            if (group == root || !group.has_parent_path())
                break;
            group = group.parent_path();
        }
    }
    return cpus;
}

void size_frame_buffer(std::vector<uint8_t> &buffer, size_t size)
{
    if (buffer.capacity() < size) {
        std::vector<uint8_t> fresh;
        fresh.reserve(size);
        // Whole pages inside the allocation only; huge pages cover the 2 MiB
        // stretches among them.
        const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t start = (reinterpret_cast<uintptr_t>(fresh.data()) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(fresh.data()) + size) & ~(page - 1);
        if (end > start)
            ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
        buffer = std::move(fresh);
    }
    buffer.resize(size);
}

int usable_cpus()
{
    int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = std::max(1, CPU_COUNT(&set));
    if (const int quota = cgroup_cpu_limit("/proc/self/cgroup", "/sys/fs/cgroup"))
        cpus = std::min(cpus, quota);
    return cpus;
}

void run_ordered(int jobs, int window, const PipelineSteps &steps)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<FrameBuffers> to_work;
    std::map<long long, FrameBuffers> to_write;
    std::vector<FrameBuffers> spare;
    long long frames_read = 0;
    long long frames_written = 0;
    bool reading_done = false;
    bool stopped = false;
    std::exception_ptr failure;
    // The first frame in order whose reading or work failed; later frames
    // are not worth working on.
    long long first_failed = -1;
    auto failed_before = [&](long long index) { return first_failed >= 0 && first_failed < index; };
    // Under the lock: hands a failed frame to the writer.
    auto queue_failed = [&](FrameBuffers &frame, std::exception_ptr error) {
        frame.failure = error;
        if (first_failed < 0 || frame.index < first_failed)
            first_failed = frame.index;
        const long long index = frame.index;
        to_write.emplace(index, std::move(frame));
        changed.notify_all();
    };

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
                if (stopped || to_work.empty())
                    return;
                frame = std::move(to_work.front());
                to_work.pop_front();
                if (failed_before(frame.index))
                    continue;
            }
            try {
                steps.work(frame);
            } catch (...) {
                std::lock_guard lock(mutex);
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
        writer = steps.start_thread(writer_loop);
        while (static_cast<int>(workers.size()) < jobs)
            workers.push_back(steps.start_thread(worker_loop));
    } catch (const std::system_error &error) {
        refusal = error.code().message();
    }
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
            changed.wait(lock, [&] { return stopped || frames_read - frames_written < window; });
            if (stopped || first_failed >= 0)
                break;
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
            ++frames_read;
            queue_failed(frame, std::current_exception());
            break;
        }
        if (!more)
            break;
        std::lock_guard lock(mutex);
        ++frames_read;
        to_work.push_back(std::move(frame));
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        reading_done = true;
        changed.notify_all();
    }
    for (std::thread &worker : workers)
        worker.join();
    writer.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tessapint
