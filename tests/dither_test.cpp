#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dither/dither.h"
#include "standin_host/standin_host.h"
#include "tests/test_hosts.h"

using standin::FrameCall;
using test_hosts::rgb;
using test_hosts::ServiceCall;

namespace {

using Position = std::pair<int, int>; // (x, y)

struct Frame {
    int w, h, max_w;
    std::vector<PIXEL_YC> pixels;

    Frame(int w_, int h_, int max_w_)
        : w(w_), h(h_), max_w(max_w_),
          pixels(static_cast<size_t>(std::max(0, max_w_) * std::max(0, h_)), rgb(0, 0, 0))
    {
    }
    PIXEL_YC &at(int x, int y) { return pixels[static_cast<size_t>(y * max_w + x)]; }
};

bool same(const PIXEL_YC &a, const PIXEL_YC &b)
{
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Runs dither_proc through the recording host with raw check values.
std::vector<ServiceCall> run_recorded(Frame &frame, int check0, int check1, BOOL *result = nullptr)
{
    test_hosts::recorded_calls().clear();
    FrameCall call(frame.pixels.data(), frame.w, frame.h, frame.max_w, standin::Kernel::full,
                   standin::Region::whole_frame, &test_hosts::recording);
    call.set_checks(check0, check1);
    const BOOL returned = call.run(dither_proc);
    if (result)
        *result = returned;
    return test_hosts::recorded_calls();
}

// ---------------------------------------------------------------------------
// Quantization

TEST(QuantizeLevel, BoundariesOfEveryLevel)
{
    const struct {
        int value, level;
    } cases[] = {
        {0, 0},     {25, 0},    {26, 51},   {51, 51},   {76, 51},   {77, 102},
        {127, 102}, {128, 153}, {178, 153}, {179, 204}, {229, 204}, {230, 255},
        {255, 255},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quantize_level(c.value), c.level) << "value " << c.value;
}

TEST(QuantizeLevel, ErrorNeverExceeds25)
{
    for (int v = 0; v <= 255; ++v) {
        const int q = quantize_level(v);
        EXPECT_EQ(q % 51, 0);
        EXPECT_LE(std::abs(v - q), 25) << v;
    }
}

// ---------------------------------------------------------------------------
// Where the taps land, and in which order.
//
// Every pixel of the region holds its own palette colour (so no error is
// made and nothing changes) and the recording host shows which pixel each
// yc2rgb call read. Each line below is written out by hand: the visited pixel,
// then the pixels its taps reach inside the region, in call order.

std::vector<Position> parse_trace(const std::vector<std::string> &lines)
{
    std::vector<Position> positions;
    for (const std::string &line : lines) {
        std::string text = line;
        for (char &ch : text)
            if (ch == ',' || ch == ':')
                ch = ' ';
        std::istringstream in(text);
        int x, y;
        while (in >> x >> y)
            positions.emplace_back(x, y);
    }
    return positions;
}

// Floyd-Steinberg on a 3x3 region.
const std::vector<std::string> light_trace_3x3 = {
    "0,0: 1,0 0,1 1,1",
    "1,0: 2,0 0,1 1,1 2,1",
    "2,0: 1,1 2,1",
    "2,1: 1,1 2,2 1,2", // odd row: right to left, below-row taps mirrored
    "1,1: 0,1 2,2 1,2 0,2",
    "0,1: 1,2 0,2",
    "0,2: 1,2",
    "1,2: 2,2",
    "2,2:",
};

// Jarvis-Judice-Ninke on a 5x3 region; (2,0) is a pixel all of whose taps land.
const std::vector<std::string> full_trace_5x3 = {
    "0,0: 1,0 2,0 0,1 1,1 2,1 0,2 1,2 2,2",
    "1,0: 2,0 3,0 0,1 1,1 2,1 3,1 0,2 1,2 2,2 3,2",
    "2,0: 3,0 4,0 0,1 1,1 2,1 3,1 4,1 0,2 1,2 2,2 3,2 4,2",
    "3,0: 4,0 1,1 2,1 3,1 4,1 1,2 2,2 3,2 4,2",
    "4,0: 2,1 3,1 4,1 2,2 3,2 4,2",
    "4,1: 3,1 2,1 2,2 3,2 4,2", // odd row: same-row taps mirrored, rows below not
    "3,1: 2,1 1,1 1,2 2,2 3,2 4,2",
    "2,1: 1,1 0,1 0,2 1,2 2,2 3,2 4,2",
    "1,1: 0,1 0,2 1,2 2,2 3,2",
    "0,1: 0,2 1,2 2,2",
    "0,2: 1,2 2,2",
    "1,2: 2,2 3,2",
    "2,2: 3,2 4,2",
    "3,2: 4,2",
    "4,2:",
};

struct TraceCase {
    const char *name;
    int check0, check1;
    int w, h, max_w;
    const std::vector<std::string> *expected;
};

void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.name; }

class TapTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(TapTrace, VisitsAndTapsInOrder)
{
    const TraceCase &c = GetParam();
    Frame frame(c.w, c.h, c.max_w);
    const int region_w = c.check1 ? c.w >> 1 : c.w;
    // Inside the region: a unique palette colour with blue 255. Outside: blue 0.
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.max_w; ++x)
            frame.at(x, y) = x < region_w ? rgb(51 * x, 51 * y, 255) : rgb(17, 17, 0);
    const Frame before = frame;

    BOOL result = FALSE;
    const std::vector<ServiceCall> calls = run_recorded(frame, c.check0, c.check1, &result);
    EXPECT_EQ(result, TRUE);

    std::vector<Position> read;
    ASSERT_EQ(calls.size() % 2, 0u);
    for (size_t i = 0; i < calls.size(); i += 2) {
        const ServiceCall &to_rgb = calls[i];
        const ServiceCall &to_yc = calls[i + 1];
        ASSERT_EQ(to_rgb.service, ServiceCall::to_rgb) << "call " << i;
        ASSERT_EQ(to_yc.service, ServiceCall::to_yc) << "call " << i + 1;
        EXPECT_EQ(to_rgb.count, 1);
        EXPECT_EQ(to_yc.count, 1);
        ASSERT_EQ(to_rgb.third, 255) << "read a pixel outside the region, call " << i;
        read.emplace_back(to_rgb.first / 51, to_rgb.second / 51);
    }
    EXPECT_EQ(read, parse_trace(*c.expected));

    for (size_t i = 0; i < frame.pixels.size(); ++i)
        EXPECT_TRUE(same(frame.pixels[i], before.pixels[i])) << "pixel " << i << " changed";
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, TapTrace,
    testing::Values(
        TraceCase{"light", 1, 0, 3, 3, 3, &light_trace_3x3},
        TraceCase{"light_wide_stride", 1, 0, 3, 3, 7, &light_trace_3x3},
        TraceCase{"light_left_half_of_7", 1, 1, 7, 3, 7, &light_trace_3x3},
        TraceCase{"full", 0, 0, 5, 3, 5, &full_trace_5x3},
        TraceCase{"full_check_value_2", 2, 0, 5, 3, 5, &full_trace_5x3},
        TraceCase{"full_check_value_minus_1", -1, 0, 5, 3, 5, &full_trace_5x3},
        TraceCase{"full_wide_stride", 0, 0, 5, 3, 9, &full_trace_5x3},
        TraceCase{"full_left_half_of_odd_11", 0, 1, 11, 3, 12, &full_trace_5x3},
        TraceCase{"full_left_half_of_10", 0, 1, 10, 3, 10, &full_trace_5x3},
        TraceCase{"full_half_flag_2", 0, 2, 10, 3, 10, &full_trace_5x3}),
    [](const testing::TestParamInfo<TraceCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The shares each tap receives.
//
// A 5x3 region of level 102 with one pixel, (2,0), off the palette: red by
// +e, green by -e. Every tap of (2,0) lands, so the to_yc calls that follow
// its visit show 102 + share per tap, in tap order.

struct ShareCase {
    int check0;
    int error;
    std::vector<int> shares; // red share per tap, in tap order
};

void PrintTo(const ShareCase &c, std::ostream *os)
{
    *os << (c.check0 == 1 ? "light" : "full") << " error " << c.error;
}

class TapShares : public testing::TestWithParam<ShareCase> {};

TEST_P(TapShares, EachTapGetsItsFraction)
{
    const ShareCase &c = GetParam();
    Frame frame(5, 3, 5);
    for (auto &p : frame.pixels)
        p = rgb(102, 102, 102);
    frame.at(2, 0) = rgb(102 + c.error, 102 - c.error, 102);

    const std::vector<ServiceCall> calls = run_recorded(frame, c.check0, 0);
    // (0,0) and (1,0) come first, 2 calls plus 2 per landed tap each
    // (light: 3 and 4 taps land; full: 8 and 10).
    const size_t first = c.check0 == 1 ? (2 + 6) + (2 + 8) : (2 + 16) + (2 + 20);
    ASSERT_GT(calls.size(), first + 2 * c.shares.size());
    EXPECT_EQ(calls[first].first, 102 + c.error) << "not the visit of (2,0)";

    for (size_t tap = 0; tap < c.shares.size(); ++tap) {
        const ServiceCall &to_yc = calls[first + 3 + 2 * tap];
        ASSERT_EQ(to_yc.service, ServiceCall::to_yc);
        EXPECT_EQ(to_yc.first - 102, c.shares[tap]) << "red, tap " << tap;
        // Green carries the negated error, whose shares differ in rounding.
        const int k = c.check0 == 1 ? std::vector<int>{7, 3, 5, 1}[tap]
                                    : std::vector<int>{7, 5, 3, 5, 7, 5, 3, 1, 3, 5, 3, 1}[tap];
        const int green = c.check0 == 1 ? (-k * c.error + 8) >> 4 : (-k * c.error) / 48;
        EXPECT_EQ(to_yc.second - 102, green) << "green, tap " << tap;
        EXPECT_EQ(to_yc.third, 102) << "blue, tap " << tap;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fractions, TapShares,
    testing::Values(
        // Light kernel, weights 7, 3, 5, 1: halves round up for negative errors too.
        ShareCase{1, 8, {4, 2, 3, 1}}, ShareCase{1, -8, {-3, -1, -2, 0}},
        ShareCase{1, 25, {11, 5, 8, 2}},   // hands out 26
        ShareCase{1, -25, {-11, -5, -8, -2}}, // hands out -26
        // Full kernel, weights 7 5 / 3 5 7 5 3 / 1 3 5 3 1: truncation toward zero.
        ShareCase{0, 10, {1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0}},
        ShareCase{0, -10, {-1, -1, 0, -1, -1, -1, 0, 0, 0, -1, 0, 0}},
        ShareCase{0, 25, {3, 2, 1, 2, 3, 2, 1, 0, 1, 2, 1, 0}},        // hands out 18
        ShareCase{0, -25, {-3, -2, -1, -2, -3, -2, -1, 0, -1, -2, -1, 0}}, // -18
        ShareCase{0, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        ShareCase{2, 10, {1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0}}));

// ---------------------------------------------------------------------------
// Whole frames worked by hand through the transparent host (red channel).

struct HandFrame {
    const char *name;
    int check0;
    int w, h;
    std::vector<int> red_in, red_out;
};

void PrintTo(const HandFrame &c, std::ostream *os) { *os << c.name; }

class HandWorked : public testing::TestWithParam<HandFrame> {};

TEST_P(HandWorked, MatchesHandArithmetic)
{
    const HandFrame &c = GetParam();
    Frame frame(c.w, c.h, c.w);
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = rgb(c.red_in[i], 0, 255);
    FrameCall call(frame.pixels.data(), c.w, c.h, c.w, standin::Kernel::full,
                   standin::Region::whole_frame, &test_hosts::transparent);
    call.set_checks(c.check0, 0);
    EXPECT_EQ(call.run(dither_proc), TRUE);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        EXPECT_EQ(frame.pixels[i].y, c.red_out[i]) << "pixel " << i;
        EXPECT_EQ(frame.pixels[i].cb, 0);
        EXPECT_EQ(frame.pixels[i].cr, 255);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HandWorked,
    testing::Values(
        // (0,0) 20 -> 0, e 20: +2 right, +2 two right. (1,0) 26 -> 51, e -25:
        // -3 and -2. (2,0) 75 -> 51, e 24: +3. (3,0) 180 - 2 + 3 = 181 -> 204.
        // Without any one of those deposits a different level comes out.
        HandFrame{"full_row", 0, 4, 1, {20, 24, 76, 180}, {0, 51, 51, 204}},
        // (0,0) 40 -> 51, e -11: -5 right, -3 below, -1 below right.
        // (1,0) 75 -> 51, e 24: +5 below left, +8 below. Row 1 runs right to
        // left: (1,1) 27 -> 51, e -24: -10 to its left, so (0,1) 172 -> 153.
        HandFrame{"light_2x2", 1, 2, 2, {40, 80, 180, 20}, {51, 51, 153, 51}},
        // Clamping at both ends: 250 + 9 is held at 255 (e 0 follows), and
        // 3 - 9 at 0.
        HandFrame{"light_clamps", 1, 4, 1, {20, 250, 30, 3}, {0, 255, 51, 0}}),
    [](const testing::TestParamInfo<HandFrame> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The error deposit on its own.

struct DepositCase {
    int row, column;
    bool lands;
};

TEST(AddError, DropsTapsOutsideTheRegion)
{
    // 7 wide with the left half on: the region is columns 0..2, rows 0..3.
    const DepositCase cases[] = {
        {0, 0, true},   {3, 2, true},    {0, 3, false}, {0, 6, false},  {0, 7, false},
        {4, 0, false},  {9, 1, false},   {-1, 0, false}, {0, -1, false}, {-2, -2, false},
    };
    for (const DepositCase &c : cases) {
        Frame frame(7, 4, 8);
        for (auto &p : frame.pixels)
            p = rgb(100, 100, 100);
        const Frame before = frame;
        test_hosts::recorded_calls().clear();
        FrameCall call(frame.pixels.data(), 7, 4, 8, standin::Kernel::full,
                       standin::Region::left_half, &test_hosts::recording);
        add_error(call.filter(), call.info(), c.row, c.column, 5, 5, 5);

        int differences = 0;
        for (size_t i = 0; i < frame.pixels.size(); ++i)
            differences += !same(before.pixels[i], frame.pixels[i]);
        EXPECT_EQ(differences, c.lands ? 1 : 0) << "row " << c.row << " column " << c.column;
        EXPECT_EQ(test_hosts::recorded_calls().size(), c.lands ? 2u : 0u);
    }
}

TEST(AddError, AddsAndClampsEachChannel)
{
    const struct {
        int value[3], error[3], result[3];
    } cases[] = {
        {{250, 3, 100}, {11, -5, 0}, {255, 0, 100}},
        {{0, 255, 128}, {-1, 1, -25}, {0, 255, 103}},
        {{230, 20, 40}, {25, -20, 25}, {255, 0, 65}},
    };
    for (const auto &c : cases) {
        PIXEL_YC pixel = rgb(c.value[0], c.value[1], c.value[2]);
        FrameCall call(&pixel, 1, 1, 1, standin::Kernel::full, standin::Region::whole_frame,
                       &test_hosts::transparent);
        add_error(call.filter(), call.info(), 0, 0, c.error[0], c.error[1], c.error[2]);
        EXPECT_EQ(pixel.y, c.result[0]);
        EXPECT_EQ(pixel.cb, c.result[1]);
        EXPECT_EQ(pixel.cr, c.result[2]);
    }
}

TEST(AddError, ZeroErrorsStillRoundTripThroughTheHost)
{
    // The transparent host clamps on the way to RGB, so an out-of-range value
    // comes back changed only if the pixel was converted and stored again.
    PIXEL_YC pixel = rgb(300, -40, 120);
    test_hosts::recorded_calls().clear();
    FrameCall call(&pixel, 1, 1, 1, standin::Kernel::full, standin::Region::whole_frame,
                   &test_hosts::recording);
    add_error(call.filter(), call.info(), 0, 0, 0, 0, 0);
    EXPECT_EQ(pixel.y, 255);
    EXPECT_EQ(pixel.cb, 0);
    EXPECT_EQ(pixel.cr, 120);
    ASSERT_EQ(test_hosts::recorded_calls().size(), 2u);
    EXPECT_EQ(test_hosts::recorded_calls()[0].count, 1);
    EXPECT_EQ(test_hosts::recorded_calls()[1].count, 1);
}

// ---------------------------------------------------------------------------
// Frames with nothing to filter are handed back untouched.

TEST(DitherProc, EmptyRegionsAreUntouched)
{
    const struct {
        int w, h, half;
    } cases[] = {{0, 4, 0}, {5, 0, 0}, {1, 3, 1}, {0, 0, 1}, {-4, 3, 0}, {3, -2, 0}, {-1, 2, 1}};
    for (const auto &c : cases) {
        std::vector<PIXEL_YC> pixels(32, rgb(7, 8, 9));
        test_hosts::recorded_calls().clear();
        FrameCall call(pixels.data(), c.w, c.h, 8, standin::Kernel::full,
                       standin::Region::whole_frame, &test_hosts::recording);
        call.set_checks(0, c.half);
        EXPECT_EQ(call.run(dither_proc), TRUE) << c.w << "x" << c.h;
        EXPECT_TRUE(test_hosts::recorded_calls().empty()) << c.w << "x" << c.h;
        for (const PIXEL_YC &p : pixels)
            EXPECT_TRUE(same(p, rgb(7, 8, 9)));
    }
}

// ---------------------------------------------------------------------------
// A photo-like frame through the BT.601 stand-in: every visited pixel comes
// out a palette colour, everything else is left as it was.

// Every byte of the host's records and check values, for proving that the
// engine leaves them as the host filled them.
std::vector<unsigned char> host_records(FrameCall &call)
{
    std::vector<unsigned char> bytes;
    auto append = [&](const void *record, size_t size) {
        const auto *p = static_cast<const unsigned char *>(record);
        bytes.insert(bytes.end(), p, p + size);
    };
    append(call.filter(), sizeof(FILTER));
    append(call.filter()->check, 2 * sizeof(int));
    append(call.info(), sizeof(FILTER_PROC_INFO));
    append(call.filter()->exfunc, sizeof(EXFUNC));
    return bytes;
}

class PhotoFrame : public testing::TestWithParam<std::pair<standin::Kernel, standin::Region>> {};

TEST_P(PhotoFrame, VisitedPixelsBecomePaletteColours)
{
    const auto [kernel, region] = GetParam();
    const int w = 67, h = 41, max_w = 70;
    std::vector<PIXEL_YC> frame(static_cast<size_t>(max_w * h));
    unsigned noise = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < max_w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = static_cast<int>((noise >> 16) % 17) - 8;
            PIXEL px;
            px.r = static_cast<unsigned char>(std::clamp(x * 255 / w + grain, 0, 255));
            px.g = static_cast<unsigned char>(std::clamp(y * 255 / h + grain, 0, 255));
            px.b = static_cast<unsigned char>(std::clamp(128 + (x - y) * 2 + grain, 0, 255));
            bt601_rgb2yc(&frame[static_cast<size_t>(y * max_w + x)], &px, 1);
        }
    }
    const std::vector<PIXEL_YC> before = frame;
    FrameCall call(frame.data(), w, h, max_w, kernel, region);
    const auto records_before = host_records(call);
    EXPECT_EQ(call.run(dither_proc), TRUE);
    EXPECT_EQ(host_records(call), records_before) << "the engine wrote to the host's records";

    const int region_w = region == standin::Region::left_half ? w / 2 : w;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < max_w; ++x) {
            const size_t i = static_cast<size_t>(y * max_w + x);
            if (x < region_w) {
                PIXEL px;
                bt601_yc2rgb(&px, &frame[i], 1);
                EXPECT_TRUE(px.r % 51 == 0 && px.g % 51 == 0 && px.b % 51 == 0)
                    << "(" << x << "," << y << ")";
            } else {
                EXPECT_TRUE(same(frame[i], before[i])) << "(" << x << "," << y << ") changed";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, PhotoFrame,
    testing::Values(std::pair{standin::Kernel::full, standin::Region::whole_frame},
                    std::pair{standin::Kernel::light, standin::Region::whole_frame},
                    std::pair{standin::Kernel::full, standin::Region::left_half},
                    std::pair{standin::Kernel::light, standin::Region::left_half}),
    [](const auto &info) {
        return std::string(info.param.first == standin::Kernel::light ? "light" : "full") +
               (info.param.second == standin::Region::left_half ? "_left_half" : "_whole");
    });

} // namespace
