// The frames of a video worked on at once, bounded by jobs and by memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "cli/frames_in_flight.h"

namespace {

constexpr size_t gib = size_t{1} << 30;

constexpr size_t rgb_frame(size_t width, size_t height)
{
    return width * height * 3;
}

TEST(FramesInFlight, BoundedByJobsAndByMemory)
{
    const struct {
        int jobs;
        size_t frame_bytes;
        size_t budget;
        int workers, window;
    } cases[] = {
        {8, rgb_frame(1920, 1080), gib, 8, 16},      // jobs bound
        {256, rgb_frame(64, 64), gib, 256, 512},     // however many jobs
        {16, rgb_frame(3840, 2160), gib, 10, 20},    // 100 MB a worker
        {16, rgb_frame(8192, 4096), gib, 2, 4},      // 403 MB a worker
        {1, rgb_frame(8192, 4096), gib, 1, 2},
        {16, rgb_frame(8192, 4096), 4 * gib, 10, 20},
        {8, rgb_frame(16000, 16000), gib, 1, 2},     // over the budget alone: still runs
        {8, rgb_frame(1920, 1080), 0, 1, 2},
        {8, 0, gib, 8, 16},
        {0, rgb_frame(64, 64), gib, 1, 2},           // no jobs asked: one
        {4, SIZE_MAX / 2, SIZE_MAX, 1, 2},           // no overflow
        {4, gib / 8, gib, 2, 4},                     // exactly two workers' worth
        {4, gib / 8 + 1, gib, 1, 2},
    };
    for (const auto &c : cases) {
        const tessapint::FramesInFlight got =
            tessapint::frames_in_flight(c.jobs, c.frame_bytes, c.budget);
        EXPECT_EQ(got.workers, c.workers) << c.jobs << " jobs, " << c.frame_bytes << " bytes";
        EXPECT_EQ(got.window, c.window) << c.jobs << " jobs, " << c.frame_bytes << " bytes";
    }
}

TEST(FramesInFlight, BudgetIsAGibibyteAtMost)
{
    const size_t budget = tessapint::frame_memory_budget();
    EXPECT_LE(budget, gib);
    EXPECT_GE(budget, size_t{64} << 20);
}

} // namespace
