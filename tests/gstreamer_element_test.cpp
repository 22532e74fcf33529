// The GStreamer element inside a test harness: its properties driven by a
// controller over stream time, its plug-in description and its debug
// category, each frame compared byte for byte with the RGB core.
#include <gtest/gtest.h>

#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rgb_core/rgb_diffuser.h"

namespace {

// An odd width, so that GStreamer pads each RGB row to a multiple of 4 bytes.
constexpr int width = 37, height = 23;
constexpr size_t stride = (width * 3 + 3) / 4 * 4;

class GstreamerElement : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Only the plug-in under test, loaded in this process (a sanitizer
        // build's plug-in loads nowhere else), with a registry of its own.
        g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", TRUE);
        g_setenv("GST_PLUGIN_PATH_1_0", "", TRUE);
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        g_setenv("GST_REGISTRY_1_0", TESSAPINT_GST_SCRATCH "/registry.bin", TRUE);
        gst_init(nullptr, nullptr);
        GError *error = nullptr;
        plugin = gst_plugin_load_file(TESSAPINT_GSTREAMER, &error);
        ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "no message");
    }
    void SetUp() override { ASSERT_NE(plugin, nullptr) << "the plug-in did not load"; }

    static GstPlugin *plugin;
};
GstPlugin *GstreamerElement::plugin = nullptr;

std::vector<uint8_t> noise_rgb(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> rgb(stride * height);
    for (uint8_t &byte : rgb)
        byte = static_cast<uint8_t>(random());
    return rgb;
}

GstBuffer *buffer_at(const std::vector<uint8_t> &bytes, GstClockTime time)
{
    GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(buffer) = time;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
    return buffer;
}

std::vector<uint8_t> contents(GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    std::vector<uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

// Puts a property under a step curve: each value holds from its time on.
void control_by_steps(GstElement *element, const char *property,
                      std::initializer_list<std::pair<GstClockTime, double>> steps)
{
    GstControlSource *source = gst_interpolation_control_source_new();
    g_object_set(source, "mode", GST_INTERPOLATION_MODE_NONE, nullptr);
    for (const auto &[time, value] : steps)
        gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source), time, value);
    gst_object_add_control_binding(GST_OBJECT(element),
                                   gst_direct_control_binding_new(GST_OBJECT(element), property,
                                                                  source));
    gst_object_unref(source);
}

// Both properties under a controller, switching at different times: each
// frame is dithered with the values the curves hold at its stream time.
TEST_F(GstreamerElement, ControlledPropertiesTakeEffectAtEachFrame)
{
    GstHarness *harness = gst_harness_new("tessapint");
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=RGB,width=37,height=23,"
                                          "framerate=25/1");
    control_by_steps(harness->element, "light", {{0, 0.0}, {GST_SECOND, 1.0}, {3 * GST_SECOND, 0.0}});
    control_by_steps(harness->element, "left-half", {{0, 0.0}, {2 * GST_SECOND, 1.0}});

    struct Frame {
        GstClockTime time;
        tessapint::CheckValues checks;
    };
    const Frame frames[] = {{0, {0, 0}},
                            {GST_SECOND, {1, 0}},
                            {2 * GST_SECOND, {1, 1}},
                            {3 * GST_SECOND, {0, 1}},
                            {GST_SECOND / 2, {0, 0}}};
    unsigned seed = 1;
    for (const Frame &frame : frames) {
        SCOPED_TRACE(testing::Message() << "frame at " << frame.time / GST_MSECOND << " ms");
        const auto input = noise_rgb(seed++);
        auto expected = input;
        tessapint::diffuse_rgb(expected.data(), width, height, stride, frame.checks);
        ASSERT_EQ(gst_harness_push(harness, buffer_at(input, frame.time)), GST_FLOW_OK);
        GstBuffer *output = gst_harness_pull(harness);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(contents(output), expected);
        gst_buffer_unref(output);
    }
    gst_harness_teardown(harness);
}

TEST_F(GstreamerElement, DescribesItsPluginWithALicenceGstreamerKnows)
{
    // The licences gst_plugin_desc accepts; any other reads as unknown.
    const std::vector<std::string> known = {"LGPL", "GPL", "QPL", "GPL/QPL", "MPL",
                                            "BSD",  "MIT/X11", "0BSD", "Proprietary"};
    const std::string licence = gst_plugin_get_license(plugin);
    EXPECT_EQ(licence, "MIT/X11") << "LICENSE is the MIT licence";
    EXPECT_NE(std::find(known.begin(), known.end(), licence), known.end()) << licence;
    EXPECT_STREQ(gst_plugin_get_name(plugin), "tessapint");
}

TEST_F(GstreamerElement, LogsUnderItsOwnDebugCategory)
{
    GstDebugCategory *category = nullptr;
    GSList *all = gst_debug_get_all_categories();
    for (GSList *item = all; item != nullptr; item = item->next)
        if (std::strcmp(gst_debug_category_get_name(static_cast<GstDebugCategory *>(item->data)),
                        "tessapint") == 0)
            category = static_cast<GstDebugCategory *>(item->data);
    g_slist_free(all);
    ASSERT_NE(category, nullptr) << "no debug category named tessapint";
    EXPECT_GT(std::strlen(gst_debug_category_get_description(category)), 0u);
}

} // namespace
