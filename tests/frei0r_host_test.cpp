// A frei0r host of our own: loads the built tessapint.so with dlopen and
// drives it as ffmpeg and melt do, and compares every output byte with the
// RGB core on the same picture.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "rgb_core/rgb_diffuser.h"
#include "tessapint_version.h"

namespace {

// The nine entry points, looked up as a host does.
struct Frei0r {
    // Static storage zero-initializes this handle and every pointer below, so the null checks in
    // SetUp and TearDownTestSuite still work when loading stops partway.
    void *handle = nullptr;
    decltype(&f0r_init) init;
    decltype(&f0r_deinit) deinit;
    decltype(&f0r_get_plugin_info) get_plugin_info;
    decltype(&f0r_get_param_info) get_param_info;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) set_param_value;
    decltype(&f0r_get_param_value) get_param_value;
    decltype(&f0r_update) update;
};

// Casts the dlsym result to the member's own pointer type; a failed ASSERT here returns from
// look_up only, not from its caller.
template <typename F>
void look_up(void *handle, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(function, nullptr) << name << " is not exported";
}

class Frei0rHost : public testing::Test {
protected:
    // Loads once for the whole suite. RTLD_NOW makes an unresolved symbol fail at dlopen rather
    // than at first call, and RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    // f0r_init must return 1 before any instance is constructed.
    static void SetUpTestSuite()
    {
        plugin.handle = dlopen(TESSAPINT_FREI0R, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin.handle, nullptr) << dlerror();
        look_up(plugin.handle, "f0r_init", plugin.init);
        look_up(plugin.handle, "f0r_deinit", plugin.deinit);
        look_up(plugin.handle, "f0r_get_plugin_info", plugin.get_plugin_info);
        look_up(plugin.handle, "f0r_get_param_info", plugin.get_param_info);
        look_up(plugin.handle, "f0r_construct", plugin.construct);
        look_up(plugin.handle, "f0r_destruct", plugin.destruct);
        look_up(plugin.handle, "f0r_set_param_value", plugin.set_param_value);
        look_up(plugin.handle, "f0r_get_param_value", plugin.get_param_value);
        look_up(plugin.handle, "f0r_update", plugin.update);
        ASSERT_EQ(plugin.init(), 1);
    }
    // Does nothing if dlopen failed, and calls deinit only if it was found. Resetting to an empty
    // struct nulls every pointer again after dlclose.
    static void TearDownTestSuite()
    {
        if (plugin.handle == nullptr)
            return;
        if (plugin.deinit != nullptr)
            plugin.deinit();
        dlclose(plugin.handle);
        plugin = {};
    }
    // Each test stops at once if the last entry point was never found, instead of calling through
    // a null pointer.
    void SetUp() override { ASSERT_NE(plugin.update, nullptr) << "the plug-in did not load"; }

    static Frei0r plugin;
};
Frei0r Frei0rHost::plugin;

struct Size {
    unsigned width, height;
};

// RGBA bytes: random noise or smooth ramps, with alpha different at every
// pixel in both.
std::vector<uint8_t> make_rgba(Size size, bool noise, unsigned seed)
{
    // A fixed seed makes each picture the same on every run and in every call that asks for it.
    std::mt19937 random(seed);
    std::vector<uint8_t> rgba(size_t{size.width} * size.height * 4);
    for (unsigned y = 0; y < size.height; ++y) {
        for (unsigned x = 0; x < size.width; ++x) {
            uint8_t *p = &rgba[(size_t{y} * size.width + x) * 4];
            if (noise) {
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(random());
            } else {
                // The max(1u, ...) keeps a side of 1 from dividing by zero; with width 7, x = 6
                // gives 6 * 255 / 6 = 255.
                p[0] = static_cast<uint8_t>(x * 255 / std::max(1u, size.width - 1));
                p[1] = static_cast<uint8_t>(y * 255 / std::max(1u, size.height - 1));
                // Wraps modulo 256, so the blue channel repeats along long rows.
                p[2] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
            }
            // Truncation to a byte wraps alpha modulo 256. Adding the seed shifts the alpha
            // pattern between pictures with different seeds.
            p[3] = static_cast<uint8_t>(x * 31 + y * 17 + seed);
        }
    }
    return rgba;
}

// What the host should get back: the RGB core's dither of the colour bytes
// (packed RGB, as the tool dithers), the alpha bytes as they were.
std::vector<uint8_t> expected_output(const std::vector<uint8_t> &rgba, Size size,
                                     tessapint::CheckValues checks)
{
    // Packs the colour bytes with a stride of width * 3 and no padding, which is how the tool
    // hands frames to diffuse_rgb. The alpha bytes of the result come from the input copy,
    // unchanged.
    const size_t pixels = size_t{size.width} * size.height;
    std::vector<uint8_t> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    tessapint::diffuse_rgb(rgb.data(), static_cast<int>(size.width), static_cast<int>(size.height),
                           size_t{size.width} * 3, checks);
    std::vector<uint8_t> out = rgba;
    for (size_t i = 0; i < pixels; ++i)
        std::memcpy(&out[i * 4], &rgb[i * 3], 3);
    return out;
}

// An output buffer as melt hands it over: full of leftovers.
std::vector<uint32_t> garbage_frame(Size size, unsigned seed)
{
    // Fills the output with random words so that any byte the plug-in leaves unwritten shows as a
    // difference.
    std::mt19937 random(seed);
    std::vector<uint32_t> frame(size_t{size.width} * size.height);
    for (uint32_t &word : frame)
        word = static_cast<uint32_t>(random());
    return frame;
}

// The byte count is always a multiple of 4 here, because every caller passes RGBA; memcpy avoids
// reading bytes through a word pointer.
std::vector<uint32_t> as_words(const std::vector<uint8_t> &bytes)
{
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

// Inverse of as_words: the same bytes in the same memory order.
std::vector<uint8_t> as_bytes(const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Index of the first differing byte, or -1.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // A size mismatch is reported as a difference at index 0.
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

TEST_F(Frei0rHost, ExportsOnlyTheNineEntryPoints)
{
    // nm prints only the symbols defined in the dynamic table, one per line as address, type and
    // name.
    const std::string command = "nm -D --defined-only " TESSAPINT_FREI0R;
    FILE *nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, nm) != nullptr) {
        char type = 0;
        char name[400];
        // %*s skips the address; names longer than 399 characters are truncated.
        if (sscanf(line, "%*s %c %399s", &type, name) == 2)
            exported.insert(name);
    }
    // A non-zero status means nm itself failed to run, not that the export set was wrong.
    ASSERT_EQ(pclose(nm), 0) << command << " failed: install binutils";
    const std::set<std::string> entry_points = {
        "f0r_init", "f0r_deinit", "f0r_get_plugin_info", "f0r_get_param_info", "f0r_construct",
        "f0r_destruct", "f0r_set_param_value", "f0r_get_param_value", "f0r_update"};
    // The set must match exactly, so any extra exported name fails the test as surely as a missing
    // one.
    EXPECT_EQ(exported, entry_points);
    // Names from the library and its core that the plug-in contains but must
    // keep inside.
    EXPECT_EQ(dlsym(plugin.handle,
                    "_ZN9tessapint20diffuse_colour_bytesEPhiimNS_9PixelSizeENS_11CheckValuesE"),
              nullptr);
    EXPECT_EQ(dlsym(plugin.handle, "tessapint_dither"), nullptr);
}

TEST_F(Frei0rHost, DescribesItselfAndItsTwoBoolParameters)
{
    // Zero-initialized, so a pointer field the plug-in does not fill reads as null and fails the
    // checks below.
    f0r_plugin_info_t info{};
    plugin.get_plugin_info(&info);
    ASSERT_NE(info.name, nullptr);
    ASSERT_NE(info.author, nullptr);
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_STREQ(info.name, "Tessapint");
    EXPECT_GT(std::strlen(info.author), 0u);
    // The explanation text must contain the version string.
    EXPECT_NE(std::string(info.explanation).find(TESSAPINT_VERSION), std::string::npos)
        << info.explanation;
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, TESSAPINT_VERSION_MAJOR);
    EXPECT_EQ(info.minor_version, TESSAPINT_VERSION_MINOR);
    ASSERT_EQ(info.num_params, 2);

    // Parameter index 0 must be named light and index 1 left half, in this order.
    const char *names[] = {"light", "left half"};
    for (int index = 0; index < 2; ++index) {
        f0r_param_info_t param{};
        plugin.get_param_info(&param, index);
        ASSERT_NE(param.name, nullptr);
        ASSERT_NE(param.explanation, nullptr);
        EXPECT_STREQ(param.name, names[index]);
        EXPECT_EQ(param.type, F0R_PARAM_BOOL);
        EXPECT_GT(std::strlen(param.explanation), 0u);
    }
}

// Every size, both parameters as 0/1 and as 0.25/0.75 (a bool is true from
// 0.5 on, and melt passes the number it was given), two pictures, each
// updated into garbage and then again after another picture: the RGB core's
// bytes with alpha untouched every time.
TEST_F(Frei0rHost, SameBytesAsTheRgbCoreForEverySizeAndParameter)
{
    // The sizes cover a single pixel, single rows and columns, and odd sides.
    const Size sizes[] = {{1, 1}, {7, 5}, {321, 239}, {2, 3}, {64, 1}, {1, 9}};
    // Each pair holds the value passed for false and for true; indexing with light or left_half
    // picks one, so 0.75 stands for true and 0.25 for false.
    const std::array<double, 2> spellings[] = {{0.0, 1.0}, {0.25, 0.75}};
    for (Size size : sizes) {
        for (int light = 0; light < 2; ++light) {
            for (int left_half = 0; left_half < 2; ++left_half) {
                for (const auto &values : spellings) {
                    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " light "
                                                    << values[light] << " left half "
                                                    << values[left_half]);
                    f0r_instance_t instance = plugin.construct(size.width, size.height);
                    ASSERT_NE(instance, nullptr);
                    double light_value = values[light];
                    double left_half_value = values[left_half];
                    plugin.set_param_value(instance, &light_value, 0);
                    plugin.set_param_value(instance, &left_half_value, 1);
                    // Prefilled with -1, so a get_param_value call that writes nothing fails the
                    // check.
                    double read_back[2] = {-1, -1};
                    plugin.get_param_value(instance, &read_back[0], 0);
                    plugin.get_param_value(instance, &read_back[1], 1);
                    // Read back as 0.0 or 1.0 whatever was passed: for example, 0.75 set must read
                    // back as 1.
                    EXPECT_EQ(read_back[0], light);
                    EXPECT_EQ(read_back[1], left_half);

                    const tessapint::CheckValues checks{light, left_half};
                    const auto ramps = make_rgba(size, false, 3);
                    const auto noise = make_rgba(size, true, 4);
                    // ramps, noise, then ramps again: nothing carries over.
                    const std::vector<uint8_t> *inputs[] = {&ramps, &noise, &ramps};
                    // The post-increment gives garbage seeds 10, 11 and 12 and update times 0.04 *
                    // 11 = 0.44, 0.48 and 0.52.
                    unsigned seed = 10;
                    for (const auto *input : inputs) {
                        const auto in = as_words(*input);
                        auto out = garbage_frame(size, seed++);
                        // The same instance takes all three pictures, so state left over from an
                        // earlier call would change the third output.
                        plugin.update(instance, 0.04 * seed, in.data(), out.data());
                        EXPECT_EQ(first_difference(as_bytes(out), expected_output(*input, size, checks)),
                                  -1);
                        // The host keeps its input buffer, so the plug-in must treat it as
                        // read-only.
                        EXPECT_EQ(as_bytes(in), *input) << "the input frame was written to";
                    }
                    plugin.destruct(instance);
                }
            }
        }
    }
}

// Any size a host may construct: rows far longer or columns far taller than
// any video frame, and sides past 2^15, each giving the RGB core's bytes for
// both kernels. A side of 0 has no frame to filter and is refused.
TEST_F(Frei0rHost, LongAndTallFramesOfAnySize)
{
    // The sides reach 65535 and 70001, past both 2^15 and 2^16, in rows, columns and
    // near-degenerate shapes.
    const Size sizes[] = {{65535, 1}, {1, 65535}, {32769, 2}, {3, 40000}, {70001, 3}};
    for (Size size : sizes) {
        for (int light = 0; light < 2; ++light) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " light "
                                            << light);
            f0r_instance_t instance = plugin.construct(size.width, size.height);
            ASSERT_NE(instance, nullptr) << "the plug-in refused the size";
            // Only parameter 0 is set. The expected bytes use 0 for left half, so the instance
            // must start with that parameter off.
            double light_value = light;
            plugin.set_param_value(instance, &light_value, 0);
            const auto input = make_rgba(size, true, 5);
            const auto in = as_words(input);
            auto out = garbage_frame(size, 6);
            plugin.update(instance, 0.0, in.data(), out.data());
            // One update per instance is enough here; carry-over between calls is covered by the
            // test above.
            EXPECT_EQ(first_difference(as_bytes(out), expected_output(input, size, {light, 0})), -1);
            plugin.destruct(instance);
        }
    }
    // Each size with a zero side must make construct return null.
    const Size empty[] = {{0, 1}, {1, 0}, {0, 0}};
    for (Size size : empty)
        EXPECT_EQ(plugin.construct(size.width, size.height), nullptr)
            << size.width << "x" << size.height;
}

// melt runs one instance per thread at once: two instances with different
// sizes and parameters, updated over and over on two threads, each giving
// its own right bytes every time.
TEST_F(Frei0rHost, TwoInstancesOnTwoThreads)
{
    // Each thread writes only its own Job. The mismatches are read after both threads join, so no
    // assertion runs on a worker thread.
    struct Job {
        Size size;
        tessapint::CheckValues checks;
        int mismatches = 0;
    };
    // Different sizes and opposite parameters, so any state shared between the two instances would
    // change the bytes.
    Job jobs[] = {{{321, 239}, {1, 0}}, {{200, 101}, {0, 1}}};
    f0r_instance_t instances[2];
    for (int i = 0; i < 2; ++i) {
        instances[i] = plugin.construct(jobs[i].size.width, jobs[i].size.height);
        ASSERT_NE(instances[i], nullptr);
        // The parameters are set before any thread starts, so each thread only calls update on its
        // own instance.
        double light = jobs[i].checks.light, left_half = jobs[i].checks.left_half;
        plugin.set_param_value(instances[i], &light, 0);
        plugin.set_param_value(instances[i], &left_half, 1);
    }
    auto work = [&](int i) {
        Job &job = jobs[i];
        // Seeds 20 + i and 30 + i give each thread its own pictures. Their expected bytes are
        // worked out once, before the loop.
        const std::vector<uint8_t> pictures[] = {make_rgba(job.size, true, 20u + i),
                                                 make_rgba(job.size, false, 30u + i)};
        const std::vector<uint8_t> expected[] = {expected_output(pictures[0], job.size, job.checks),
                                                 expected_output(pictures[1], job.size, job.checks)};
        for (int round = 0; round < 20; ++round) {
            // Alternates noise and ramps on every round, so each update differs from the one
            // before it.
            const int which = round % 2;
            const auto in = as_words(pictures[which]);
            auto out = garbage_frame(job.size, static_cast<unsigned>(round));
            // The round number doubles as the frame time.
            plugin.update(instances[i], round, in.data(), out.data());
            if (as_bytes(out) != expected[which])
                ++job.mismatches;
        }
    };
    // Both threads run at once against the one loaded library.
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    // Checked only after both joins, when the counters are no longer written.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(jobs[i].mismatches, 0) << "instance " << i;
        plugin.destruct(instances[i]);
    }
}

} // namespace
