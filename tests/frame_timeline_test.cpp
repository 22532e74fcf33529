// The one timeline of video frames: which frames an output keeps at a rate
// limit and how long a GIF shows each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "formats/frame_times.h"
#include "timeline/frame_timeline.h"
#include "timeline/packet_times.h"
#include "formats/failure.h"

namespace {

using tessapint::FrameTime;
using tessapint::FrameTimeline;
using tessapint::Ratio;

constexpr int dropped = -1;

// Frame i of a constant-rate source shown from i / rate to (i + 1) / rate.
FrameTime nth_frame(Ratio rate, long long i)
{
    return {i, i + 1, {rate.denominator, rate.numerator}};
}

TEST(FpsRatio, IsExactToAThousandth)
{
    const struct {
        double fps;
        Ratio ratio;
    } cases[] = {
        {29.97, {2997, 100}},
        {59.94, {2997, 50}}, {23.976, {2997, 125}}, {25, {25, 1}},
        {0.01, {1, 100}},     {0.333, {333, 1000}},  {1000, {1000, 1}},
        // Times a thousand a hair under the whole number, as doubles.
        {1.001, {1001, 1000}}, {2.01, {201, 100}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tessapint::fps_ratio(c.fps), c.ratio) << c.fps;
}

// Frame by frame: the GIF delay of each kept frame (0 for Y4M) or `dropped`.
TEST(FrameTimeline, KeepsFramesAndTimesThemExactly)
{
    const struct {
        const char *what;
        double fps; // --fps, 0 for none
        bool gif;
        std::optional<Ratio> nominal;
        std::vector<FrameTime> times; // empty: constant rate at `nominal`
        std::vector<int> outcome;
        Ratio output_rate;
    } cases[] = {
        // Up to 50 fps every frame stays; the total after n frames is n / rate
        // rounded down to a hundredth.
        {"PAL", 0, true, Ratio{25, 1}, {}, {4, 4, 4, 4}, {25, 1}},
        {"NTSC", 0, true, Ratio{30000, 1001}, {}, {3, 3, 4, 3, 3, 4, 3, 3, 4, 3}, {30000, 1001}},
        {"film", 0, true, Ratio{24000, 1001}, {}, {4, 4, 4, 4, 4, 5, 4, 4, 4, 4}, {24000, 1001}},
        {"3 fps", 0, true, Ratio{3, 1}, {}, {33, 33, 34, 33, 33, 34}, {3, 1}},
        {"1 fps", 0, true, Ratio{1, 1}, {}, {100, 100}, {1, 1}},
        {"longest delay", 0, true, Ratio{20, 13107}, {}, {65535, 65535}, {20, 13107}},
        {"at the cap", 0, true, Ratio{50, 1}, {}, {2, 2, 2}, {50, 1}},
        // Over 50 fps a GIF shows one frame every 2 hundredths: the frame
        // due at each step's start.
        {"60 fps GIF", 0, true, Ratio{60, 1}, {}, {2, 2, 2, 2, 2, dropped, 2, 2, 2, 2, 2, dropped},
         {50, 1}},
        {"--fps over the cap", 60, true, Ratio{60, 1}, {}, {2, 2, 2, 2, 2, dropped}, {50, 1}},
        {"100 fps GIF", 0, true, Ratio{100, 1}, {}, {2, dropped, 2, dropped}, {50, 1}},
        {"1000 fps GIF", 0, true, Ratio{1000, 1}, {},
         {2,       dropped, dropped, dropped, dropped, dropped, dropped, dropped, dropped, dropped,
          dropped, dropped, dropped, dropped, dropped, dropped, dropped, dropped, dropped, dropped,
          2},
         {50, 1}},
        // 30 frames at 59.94 fps end at 0.5005 s, after the 26th step began.
        {"59.94 fps GIF", 0, true, Ratio{60000, 1001}, {},
         {2, 2, 2, 2, 2, 2, dropped, 2, 2, 2, 2, 2, dropped, 2, 2,
          2, 2, 2, dropped, 2, 2, 2, 2, 2, dropped, 2, 2, 2, 2, 2},
         {50, 1}},
        // Y4M has no cap.
        {"60 fps Y4M", 0, false, Ratio{60, 1}, {}, {0, 0, 0, 0, 0, 0, 0}, {60, 1}},
        {"--fps Y4M", 50, false, Ratio{100, 1}, {}, {0, dropped, 0, dropped, 0}, {50, 1}},
        // --fps at the source's own rate drops nothing: 29.97 is 2997/100.
        {"--fps at the rate", 29.97, false, Ratio{2997, 100}, {}, {0, 0, 0, 0}, {2997, 100}},
        {"--fps under NTSC", 29.97, true, Ratio{30000, 1001}, {}, {3, 3, 4, 3}, {2997, 100}},
        // The first frame stays however short the frames are.
        {"first frame, GIF", 0.01, true, Ratio{1000000, 1}, {}, {10000, dropped, dropped},
         {1, 100}},
        {"first frame, Y4M", 0.01, false, Ratio{1000000, 1}, {}, {0, dropped, dropped}, {1, 100}},
        {"empty first frame", 50, false, std::nullopt, {{0, 0, {1, 1000}}, {0, 40, {1, 1000}}},
         {0, 0}, {50, 1}},
        // A tick a nanosecond before a frame ends is that frame's.
        {"tick at the end", 50, false, std::nullopt,
         {{0, 20000000, {1, 1000000000}}, {20000000, 20000001, {1, 1000000000}},
          {20000001, 40000000, {1, 1000000000}}},
         {0, 0, dropped}, {50, 1}},
        // Variable frame rate, in milliseconds: a frame under 2 hundredths
        // is shown for 2, and the next makes up for it.
        {"short frame", 0, true, Ratio{25, 1},
         {{0, 40, {1, 1000}}, {40, 45, {1, 1000}}, {45, 85, {1, 1000}}, {85, 125, {1, 1000}}},
         {4, 2, 2, 4}, {25, 1}},
        // An unknown rate is held to the limit frame by frame.
        {"unknown rate", 0, true, std::nullopt,
         {{0, 900, {1, 90000}}, {900, 1800, {1, 90000}}, {1800, 5400, {1, 90000}}},
         {2, dropped, 4}, {50, 1}},
        {"unknown rate, Y4M", 0, false, std::nullopt, {{0, 1, {1, 10}}, {1, 2, {1, 10}}}, {0, 0},
         {25, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FrameTimeline timeline(c.fps > 0 ? std::optional(tessapint::fps_ratio(c.fps)) : std::nullopt,
                               c.gif, c.nominal);
        std::vector<int> outcome;
        for (size_t i = 0; i < c.outcome.size(); ++i) {
            const FrameTime time =
                c.times.empty() ? nth_frame(*c.nominal, static_cast<long long>(i)) : c.times[i];
            outcome.push_back(timeline.keep(time) ? timeline.delay() * c.gif : dropped);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(timeline.output_rate(), c.output_rate);
        const long long kept = std::count_if(outcome.begin(), outcome.end(),
                                             [](int delay) { return delay != dropped; });
        EXPECT_EQ(timeline.frames_kept(), kept);
        EXPECT_EQ(timeline.frames_read(), static_cast<long long>(outcome.size()));
        EXPECT_EQ(timeline.dropped_for_gif(),
                  c.gif && (c.fps == 0 || c.fps > 50) && kept < timeline.frames_read());
    }
}

// Over 100,000 frames: no delay under 2 hundredths or over 65535, the total
// within a step of the exact time, drops spread evenly.
TEST(FrameTimeline, LongGifsKeepTheirDurationAndDropEvenly)
{
    for (const Ratio rate : {Ratio{30000, 1001}, Ratio{60000, 1001}, Ratio{60, 1}, Ratio{51, 1},
                             Ratio{2147483647, 1}, Ratio{1, 655}, Ratio{7, 3}, Ratio{144, 1}}) {
        SCOPED_TRACE(tessapint::to_string(rate));
        FrameTimeline timeline(std::nullopt, true, rate);
        const long long frames = 100000;
        long long total = 0;
        int run_of_drops = 0, longest_run = 0;
        for (long long i = 0; i < frames; ++i) {
            const bool kept = timeline.keep(nth_frame(rate, i));
            if (kept) {
                ASSERT_GE(timeline.delay(), 2);
                ASSERT_LE(timeline.delay(), 65535);
                total += timeline.delay();
            }
            run_of_drops = kept ? 0 : run_of_drops + 1;
            longest_run = std::max(longest_run, run_of_drops);
        }
        const double exact = 100.0 * frames * rate.denominator / rate.numerator;
        EXPECT_LE(std::abs(static_cast<double>(total) - exact), 2.0);
        // Evenly: between two kept frames, no more frames than a step holds.
        const double frames_a_step = 2.0 * rate.numerator / (100.0 * rate.denominator);
        EXPECT_LE(longest_run, static_cast<int>(frames_a_step));
    }
}

// A frame longer than 655.35 s has no GIF delay: refused at the start for
// its rate, or at the frame, never wrapped around.
TEST(FrameTimeline, FramesLongerThanAGifDelayAreRefused)
{
    for (const Ratio rate : {Ratio{1, 700}, Ratio{1, 1000}, Ratio{100, 65536}})
        EXPECT_THROW(FrameTimeline(std::nullopt, true, rate), tessapint::Failure)
            << tessapint::to_string(rate);
    EXPECT_NO_THROW(FrameTimeline(std::nullopt, false, Ratio{1, 700}));
    // --fps under a source's rate does not slow it down.
    EXPECT_THROW(FrameTimeline(Ratio{1, 100}, true, Ratio{1, 700}), tessapint::Failure);

    FrameTimeline timeline(std::nullopt, true, Ratio{25, 1});
    EXPECT_TRUE(timeline.keep({0, 1, {1, 1}}));
    EXPECT_THROW(timeline.keep({1, 700, {1, 1}}), tessapint::Failure);
}

} // namespace

namespace {

using tessapint::FrameTimes;

// From the container's times to the frames' exact times, as the tool's
// reader and the page both take them.
TEST(FrameTimes, TakeFramesAtTheNominalRatesExactTimes)
{
    struct Frame {
        std::optional<long long> pts;
        long long duration;
    };
    const std::optional<long long> none;
    const struct {
        const char *what;
        Ratio unit;
        std::optional<Ratio> nominal;
        std::vector<Frame> frames; // in the order shown; the next's pts ends each
        std::vector<FrameTime> times;
    } cases[] = {
        {"MP4 at 25", {1, 12800}, Ratio{25, 1}, {{1024, 512}, {1536, 512}, {2048, 512}},
         {{0, 1, {1, 25}}, {1, 2, {1, 25}}, {2, 3, {1, 25}}}},
        // Milliseconds a hair off 30 fps are taken at 30 fps.
        {"Matroska at 30", {1, 1000}, Ratio{30, 1}, {{0, 33}, {33, 33}, {67, 33}, {100, 33}},
         {{0, 1, {1, 30}}, {1, 2, {1, 30}}, {2, 3, {1, 30}}, {3, 4, {1, 30}}}},
        {"NTSC", {1, 90000}, Ratio{30000, 1001}, {{0, 3003}, {3003, 3003}},
         {{0, 1, {1001, 30000}}, {1, 2, {1001, 30000}}}},
        // A frame off the grid keeps its own times; the next frame ends it,
        // not its length; the last ends after its length.
        {"off the grid", {1, 1000}, Ratio{25, 1}, {{0, 40}, {50, 40}, {90, 10}},
         {{0, 50, {1, 1000}}, {50, 90, {1, 1000}}, {90, 100, {1, 1000}}}},
        // Unknown lengths and times: one period of the nominal rate.
        {"no times", {1, 1000}, Ratio{25, 1}, {{none, 0}, {none, 0}},
         {{0, 1, {1, 25}}, {1, 2, {1, 25}}}},
        {"no rate", {1, 1000}, std::nullopt, {{0, 0}, {none, 0}},
         {{0, 100, {1, 1000}}, {100, 200, {1, 1000}}}},
        // Times never go back.
        {"back in time", {1, 1000}, std::nullopt, {{100, 10}, {90, 10}, {130, 10}},
         {{0, 10, {1, 1000}}, {0, 30, {1, 1000}}, {30, 40, {1, 1000}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FrameTimes times(c.unit, c.nominal);
        std::vector<FrameTime> got;
        for (size_t i = 0; i < c.frames.size(); ++i)
            got.push_back(times.next(c.frames[i].pts, c.frames[i].duration,
                                     i + 1 < c.frames.size() ? c.frames[i + 1].pts : none));
        ASSERT_EQ(got.size(), c.times.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.times[i].start) << "frame " << i;
            EXPECT_EQ(got[i].end, c.times[i].end) << "frame " << i;
            EXPECT_EQ(got[i].unit, c.times[i].unit) << "frame " << i;
        }
    }
}

TEST(FrameTimes, DefaultDurationIsOnePeriodRoundedToNearest)
{
    const struct {
        Ratio unit;
        std::optional<Ratio> nominal;
        long long units;
    } cases[] = {
        {{1, 90000}, Ratio{30000, 1001}, 3003},
        {{1, 1000}, Ratio{30000, 1001}, 33}, // 33.37
        {{1, 1000}, Ratio{3, 2}, 667},       // 666.67
        {{1, 1000}, Ratio{8, 1}, 125},
        {{1, 1000}, std::nullopt, 100},    // a tenth of a second
        {{1, 1000}, Ratio{1000, 1}, 100},  // 1000 fps and over: a tenth too
        {{1, 1000}, Ratio{999, 1}, 1},
        {{1, 1}, Ratio{25, 1}, 1},         // at least one unit
        {{1001, 24000}, Ratio{24000, 1001}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FrameTimes(c.unit, c.nominal).default_duration(), c.units)
            << tessapint::to_string(c.unit) << " at "
            << (c.nominal ? tessapint::to_string(*c.nominal) : "none");
}

// What the page knows of a video's packets, taken as the tool's reader
// takes it.
TEST(PacketTimes, NominalRateIsTheNearestUsualRateOrTheAverage)
{
    const struct {
        const char *what;
        long long packets, span;
        Ratio unit;
        std::optional<Ratio> rate;
    } cases[] = {
        {"MP4 at 25", 30, 15360, {1, 12800}, Ratio{25, 1}},
        {"MP4 at NTSC", 300, 300300, {1, 30000}, Ratio{30000, 1001}},
        {"film", 240, 10010, {1, 1000}, Ratio{24000, 1001}},
        // Within 0.2 % of 30, yet nearer 29.97.
        {"29.97 in milliseconds", 300, 10010, {1, 1000}, Ratio{30000, 1001}},
        {"30 in milliseconds", 31, 1033, {1, 1000}, Ratio{30, 1}},
        // Half-way rates are no rounding of a usual one.
        {"29.5", 59, 2000, {1, 1000}, Ratio{59, 2}},
        {"12.5", 25, 2000, {1, 1000}, Ratio{25, 2}},
        {"29.85", 597, 20000, {1, 1000}, Ratio{597, 20}},
        {"200/7", 1000, 35000, {1, 1000}, Ratio{200, 7}},
        // Terms too large for a Ratio: to a thousandth.
        {"huge terms", 27, 4000000001, {1, 2000000000}, Ratio{27, 2}},
        {"no span", 1, 0, {1, 1000}, std::nullopt},
        {"no packets", 0, 100, {1, 1000}, std::nullopt},
        {"absurd", 2000000, 1, {1, 1}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tessapint::nominal_rate_of_packets(c.packets, c.span, c.unit), c.rate) << c.what;
}

TEST(PacketTimes, MicrosecondsGoBackToTheContainersUnits)
{
    // WebCodecs time stamps are whole microseconds, cut or rounded from
    // the container's: either way the count comes back exact.
    for (const int resolution : {1000, 12800, 15360, 30000, 90000, 500000}) {
        const Ratio unit{1, resolution};
        for (long long count = -5; count < 200000; count += 7) {
            const long double seconds = static_cast<long double>(count) / resolution;
            const auto cut = static_cast<long long>(std::trunc(seconds * 1000000));
            const auto rounded = static_cast<long long>(std::llround(seconds * 1000000));
            ASSERT_EQ(tessapint::units_of_microseconds(cut, unit), count) << resolution;
            ASSERT_EQ(tessapint::units_of_microseconds(rounded, unit), count) << resolution;
        }
    }
    EXPECT_EQ(tessapint::units_of_microseconds(33367, {1001, 30000}), 1);
    EXPECT_EQ(tessapint::units_of_microseconds(1500, {1, 1000}), 2); // halves away from zero
    EXPECT_EQ(tessapint::units_of_microseconds(-1500, {1, 1000}), -2);
}

TEST(PacketTimes, GifDelaysUnderTwoHundredthsAreReadAsTen)
{
    const struct {
        long long written, read;
    } cases[] = {{0, 10}, {1, 10}, {2, 2}, {19, 19}, {65535, 65535}};
    for (const auto &c : cases)
        EXPECT_EQ(tessapint::gif_delay_as_read(c.written), c.read) << c.written;
}

} // namespace
