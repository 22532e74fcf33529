// The GStreamer element inside a test harness and in a pipeline: its
// properties driven by a controller over stream time, its frames in flight
// (order, bytes, end of stream, seeks, latency, upstream's buffers), its
// plug-in description and its debug category, each frame compared byte for
// byte with the RGB core.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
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
        // The pipelines' ends come from the app library, not from plug-ins.
        gst_element_register(nullptr, "appsrc", GST_RANK_NONE, GST_TYPE_APP_SRC);
        gst_element_register(nullptr, "appsink", GST_RANK_NONE, GST_TYPE_APP_SINK);
    }
    void SetUp() override { ASSERT_NE(plugin, nullptr) << "the plug-in did not load"; }

    static GstPlugin *plugin;
};
GstPlugin *GstreamerElement::plugin = nullptr;

std::vector<uint8_t> noise_rgb(unsigned seed, size_t size = stride * height)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> rgb(size);
    for (uint8_t &byte : rgb)
        byte = static_cast<uint8_t>(random());
    return rgb;
}

GstBuffer *buffer_at(const std::vector<uint8_t> &bytes, GstClockTime time,
                     GstClockTime duration = GST_SECOND / 25)
{
    GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(buffer) = time;
    GST_BUFFER_DURATION(buffer) = duration;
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

GstHarness *harness_with_jobs(guint jobs)
{
    GstElement *element = gst_element_factory_make("tessapint", nullptr);
    if (element == nullptr)
        return nullptr;
    g_object_set(element, "jobs", jobs, nullptr);
    GstHarness *harness = gst_harness_new_with_element(element, "sink", "src");
    gst_object_unref(element);
    return harness;
}

// Every buffer the harness has received, oldest first.
std::vector<GstBuffer *> pull_all(GstHarness *harness)
{
    std::vector<GstBuffer *> buffers;
    while (GstBuffer *buffer = gst_harness_try_pull(harness))
        buffers.push_back(buffer);
    return buffers;
}

void unref_all(const std::vector<GstBuffer *> &buffers)
{
    for (GstBuffer *buffer : buffers)
        gst_buffer_unref(buffer);
}

// A bus of its own for the harness's element, to read what it posts.
GstBus *watch_messages(GstHarness *harness)
{
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(harness->element, bus);
    return bus;
}

// Takes every message of `type` posted so far; their texts, for warnings
// and errors.
std::vector<std::string> take_messages(GstBus *bus, GstMessageType type)
{
    std::vector<std::string> texts;
    while (GstMessage *message = gst_bus_pop_filtered(bus, type)) {
        GError *error = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
            gst_message_parse_warning(message, &error, nullptr);
        else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, nullptr);
        texts.emplace_back(error != nullptr ? error->message : "");
        g_clear_error(&error);
        gst_message_unref(message);
    }
    return texts;
}

GstClockTime frame_duration_at(int fps_n, int fps_d = 1)
{
    return gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
}

class FramesInFlight : public GstreamerElement, public testing::WithParamInterface<guint> {};
INSTANTIATE_TEST_SUITE_P(Jobs, FramesInFlight, testing::Values(1u, 2u, 4u, 8u),
                         [](const auto &info) { return "jobs_" + std::to_string(info.param); });

// Both properties under a controller, switching at different times: each
// frame is dithered with the values the curves hold at its stream time,
// also when it is dithered on a worker while later frames come in.
TEST_P(FramesInFlight, ControlledPropertiesTakeEffectAtEachFrame)
{
    GstHarness *harness = harness_with_jobs(GetParam());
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
    std::vector<std::vector<uint8_t>> expected;
    for (const Frame &frame : frames) {
        const auto input = noise_rgb(seed++);
        expected.push_back(input);
        tessapint::diffuse_rgb(expected.back().data(), width, height, stride, frame.checks);
        ASSERT_EQ(gst_harness_push(harness, buffer_at(input, frame.time)), GST_FLOW_OK);
    }
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    const auto outputs = pull_all(harness);
    ASSERT_EQ(outputs.size(), std::size(frames));
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame at " << frames[i].time / GST_MSECOND << " ms");
        EXPECT_EQ(GST_BUFFER_PTS(outputs[i]), frames[i].time);
        EXPECT_EQ(contents(outputs[i]), expected[i]);
    }
    unref_all(outputs);
    gst_harness_teardown(harness);
}

// Many frames, each different, with the light kernel switched on and off
// along the way: every frame comes out, in order, with the bytes it has when
// dithered one at a time, and the end of stream only after the last of them.
TEST_P(FramesInFlight, SameFramesInTheSameOrderAsOneAtATime)
{
    constexpr int frame_width = 320, frame_height = 180, frame_count = 96;
    constexpr size_t frame_size = frame_width * 3 * frame_height;
    GstHarness *harness = harness_with_jobs(GetParam());
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=RGB,width=320,height=180,"
                                          "framerate=25/1");
    control_by_steps(harness->element, "light",
                     {{0, 0.0}, {GST_SECOND, 1.0}, {GST_SECOND * 5 / 2, 0.0}, {3 * GST_SECOND, 1.0}});

    // Frames still in flight when the end of stream passes would come after it.
    struct Arrivals {
        std::mutex lock;
        int buffers = 0;
        int buffers_before_eos = -1;
    } arrivals;
    GstPad *src = gst_element_get_static_pad(harness->element, "src");
    gst_pad_add_probe(
        src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            auto *seen = static_cast<Arrivals *>(data);
            std::lock_guard hold(seen->lock);
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                ++seen->buffers;
            else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
                seen->buffers_before_eos = seen->buffers;
            return GST_PAD_PROBE_OK;
        },
        &arrivals, nullptr);
    gst_object_unref(src);

    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < frame_count; ++i) {
        const auto input = noise_rgb(100 + i, frame_size);
        const GstClockTime time = i * GST_SECOND / 25;
        expected.push_back(input);
        const bool light = (time >= GST_SECOND && time < GST_SECOND * 5 / 2) || time >= 3 * GST_SECOND;
        tessapint::diffuse_rgb(expected.back().data(), frame_width, frame_height, frame_width * 3,
                               {light ? 1 : 0, 0});
        ASSERT_EQ(gst_harness_push(harness, buffer_at(input, time)), GST_FLOW_OK);
    }
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    const auto outputs = pull_all(harness);
    ASSERT_EQ(outputs.size(), size_t{frame_count});
    for (int i = 0; i < frame_count; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(GST_BUFFER_PTS(outputs[i]), i * GST_SECOND / 25);
        EXPECT_TRUE(contents(outputs[i]) == expected[i]);
    }
    EXPECT_EQ(arrivals.buffers_before_eos, frame_count);
    unref_all(outputs);
    gst_harness_teardown(harness);
}

// The end of stream while frames are surely in flight (large frames with the
// full kernel): none is lost, none changed.
TEST_P(FramesInFlight, EndOfStreamMidFlightLosesNothing)
{
    constexpr int frame_width = 1280, frame_height = 720, frame_count = 12;
    constexpr size_t frame_size = frame_width * 4 * frame_height;
    GstHarness *harness = harness_with_jobs(GetParam());
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=BGRx,width=1280,height=720,"
                                          "framerate=30/1");
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < frame_count; ++i) {
        const auto input = noise_rgb(200 + i, frame_size);
        expected.push_back(input);
        tessapint::diffuse_colour_bytes(expected.back().data(), frame_width, frame_height,
                                        frame_width * 4, tessapint::PixelSize::four_bytes, {0, 0});
        ASSERT_EQ(gst_harness_push(harness, buffer_at(input, i * GST_SECOND / 30, GST_SECOND / 30)),
                  GST_FLOW_OK);
    }
    const guint out_before_eos = gst_harness_buffers_received(harness);
    if (GetParam() > 1) {
        EXPECT_LT(out_before_eos, guint{frame_count}) << "no frame was in flight at the end";
    }
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    const auto outputs = pull_all(harness);
    ASSERT_EQ(outputs.size(), size_t{frame_count});
    for (int i = 0; i < frame_count; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(GST_BUFFER_PTS(outputs[i]), i * GST_SECOND / 30);
        EXPECT_TRUE(contents(outputs[i]) == expected[i]);
    }
    unref_all(outputs);
    gst_harness_teardown(harness);
}

// A seekable source of numbered noise frames for a pipeline: frame i is
// noise_rgb(i) at i frame durations, and a seek starts again at the frame
// it names.
struct NumberedFrames {
    static constexpr int frame_width = 320, frame_height = 180, count = 120;
    static constexpr size_t size = frame_width * 3 * frame_height;
    static constexpr GstClockTime duration = GST_SECOND / 25;
    std::mutex lock;
    int next = 0;

    static void need_data(GstAppSrc *source, guint, gpointer data)
    {
        auto *frames = static_cast<NumberedFrames *>(data);
        std::lock_guard hold(frames->lock);
        if (frames->next >= count) {
            gst_app_src_end_of_stream(source);
            return;
        }
        const int i = frames->next++;
        gst_app_src_push_buffer(source, buffer_at(noise_rgb(1000 + i, size), i * duration, duration));
    }
    static gboolean seek_data(GstAppSrc *, guint64 offset, gpointer data)
    {
        auto *frames = static_cast<NumberedFrames *>(data);
        std::lock_guard hold(frames->lock);
        frames->next = static_cast<int>(offset / duration);
        return TRUE;
    }
    static std::vector<uint8_t> dithered(int i)
    {
        auto frame = noise_rgb(1000 + i, size);
        tessapint::diffuse_rgb(frame.data(), frame_width, frame_height, frame_width * 3, {0, 0});
        return frame;
    }
};

// The frame numbers and bytes an app sink receives until the end of stream
// (or a stall), checked against the frames `first` on.
void expect_frames_from(GstAppSink *sink, int first, int count)
{
    int expected = first;
    for (int received = 0; received < count; ++received) {
        GstSample *sample = gst_app_sink_try_pull_sample(sink, 20 * GST_SECOND);
        if (sample == nullptr)
            break;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const int number = static_cast<int>(GST_BUFFER_PTS(buffer) / NumberedFrames::duration);
        EXPECT_EQ(number, expected) << "a frame lost, repeated or out of order";
        EXPECT_TRUE(contents(buffer) == NumberedFrames::dithered(number)) << "frame " << number;
        gst_sample_unref(sample);
        expected = number + 1;
    }
    EXPECT_EQ(expected, first + count) << "frames " << expected << " on never came";
}

// A flushing seek in a pipeline whose sink holds back (one buffer at most),
// so that frames are in flight when the flush comes: after it, exactly the
// frames from the seek's target on, in order, with their bytes, up to the
// end of stream.
TEST_P(FramesInFlight, SeekMidFlightLosesAndReordersNothing)
{
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    GstElement *element = gst_element_factory_make("tessapint", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    ASSERT_TRUE(pipeline != nullptr && source != nullptr && element != nullptr && sink != nullptr);
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=RGB,width=320,height=180,framerate=25/1");
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "stream-type",
                 GST_APP_STREAM_TYPE_SEEKABLE, nullptr);
    gst_caps_unref(caps);
    g_object_set(element, "jobs", GetParam(), nullptr);
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", FALSE, nullptr);
    NumberedFrames frames;
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = NumberedFrames::need_data;
    callbacks.seek_data = NumberedFrames::seek_data;
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, &frames, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, element, sink, nullptr);
    ASSERT_TRUE(gst_element_link_many(source, element, sink, nullptr));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    constexpr int before_seek = 10, target = 60;
    expect_frames_from(GST_APP_SINK(sink), 0, before_seek);
    g_usleep(50000);  // time for the element to fill up while the sink holds back
    ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH |
                                                                  GST_SEEK_FLAG_ACCURATE),
                                        target * NumberedFrames::duration));
    expect_frames_from(GST_APP_SINK(sink), target, NumberedFrames::count - target);
    // The end of stream may reach the sink a moment after the last frame:
    // wait for it, and for nothing else.
    GstSample *after_last = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
    EXPECT_EQ(after_last, nullptr) << "a frame after the last";
    if (after_last != nullptr)
        gst_sample_unref(after_last);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// An upstream pool with a fixed number of buffers: the element must give
// each back once it has taken the frame into flight, or upstream runs dry
// while the element waits for the next frame.
TEST_P(FramesInFlight, GivesBackTheBuffersOfABoundedUpstreamPool)
{
    GstHarness *harness = harness_with_jobs(GetParam());
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=RGB,width=37,height=23,"
                                          "framerate=25/1");
    GstBufferPool *pool = gst_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=RGB,width=37,height=23");
    gst_buffer_pool_config_set_params(config, caps, stride * height, 2, 2);
    gst_caps_unref(caps);
    ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));

    constexpr int frame_count = 12;
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < frame_count; ++i) {
        GstBuffer *buffer = nullptr;
        GstBufferPoolAcquireParams dont_wait{};
        dont_wait.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
        ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &buffer, &dont_wait), GST_FLOW_OK)
            << "the pool ran dry at frame " << i;
        const auto input = noise_rgb(300 + i);
        gst_buffer_fill(buffer, 0, input.data(), input.size());
        GST_BUFFER_PTS(buffer) = i * GST_SECOND / 25;
        expected.push_back(input);
        tessapint::diffuse_rgb(expected.back().data(), width, height, stride, {0, 0});
        ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
        // What came out goes back to the pool, as a sink would give it back.
        unref_all(pull_all(harness));
    }
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    unref_all(pull_all(harness));
    gst_harness_teardown(harness);
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
}

// A buffer shorter than its caps say is a broken frame: it is dropped with a
// warning, whatever the number of jobs, and the stream goes on; it is
// neither passed on undithered nor made to stop the stream.
TEST_P(FramesInFlight, AShortBufferIsDroppedWithAWarning)
{
    GstHarness *harness = harness_with_jobs(GetParam());
    ASSERT_NE(harness, nullptr);
    GstBus *bus = watch_messages(harness);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=RGB,width=37,height=23,"
                                          "framerate=25/1");
    const size_t sizes[] = {stride * height, stride * height / 2, stride * height - 1,
                            stride * height};
    std::vector<std::pair<GstClockTime, std::vector<uint8_t>>> expected;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const auto input = noise_rgb(400 + static_cast<unsigned>(i), sizes[i]);
        const GstClockTime time = i * GST_SECOND / 25;
        if (sizes[i] == stride * height) {
            expected.emplace_back(time, input);
            tessapint::diffuse_rgb(expected.back().second.data(), width, height, stride, {0, 0});
        }
        EXPECT_EQ(gst_harness_push(harness, buffer_at(input, time)), GST_FLOW_OK) << "frame " << i;
    }
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    const auto outputs = pull_all(harness);
    ASSERT_EQ(outputs.size(), expected.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame at " << expected[i].first / GST_MSECOND << " ms");
        EXPECT_EQ(GST_BUFFER_PTS(outputs[i]), expected[i].first);
        EXPECT_TRUE(contents(outputs[i]) == expected[i].second);
    }
    EXPECT_EQ(take_messages(bus, GST_MESSAGE_WARNING).size(), 2u);
    EXPECT_TRUE(take_messages(bus, GST_MESSAGE_ERROR).empty());
    unref_all(outputs);
    gst_harness_teardown(harness);
    gst_object_unref(bus);
}

// Large frames (slow to dither), so that frames are in flight as each new
// one comes in.
constexpr int large_width = 1280, large_height = 720;
constexpr size_t large_size = size_t{large_width} * 4 * large_height;
constexpr const char *large_caps = "video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1";

std::vector<uint8_t> dithered_large(const std::vector<uint8_t> &input)
{
    std::vector<uint8_t> frame = input;
    tessapint::diffuse_colour_bytes(frame.data(), large_width, large_height, large_width * 4,
                                    tessapint::PixelSize::four_bytes, {0, 0});
    return frame;
}

// The base class marks the next frame it sends after a DISCONT buffer; the
// frames in flight before it must be out by then, so that the mark lands on
// the frame that carried it and on no other.
TEST_P(FramesInFlight, DiscontinuityStaysOnItsFrame)
{
    constexpr int frame_count = 10;
    const std::vector<int> discont = {4, 7, 8};
    GstHarness *harness = harness_with_jobs(GetParam());
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, large_caps);
    for (int i = 0; i < frame_count; ++i) {
        GstBuffer *buffer = buffer_at(noise_rgb(500 + i, large_size), i * GST_SECOND / 30,
                                      GST_SECOND / 30);
        if (std::find(discont.begin(), discont.end(), i) != discont.end())
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
    }
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    const auto outputs = pull_all(harness);
    ASSERT_EQ(outputs.size(), size_t{frame_count});
    // The first frame may carry the mark of the stream's start.
    for (int i = 1; i < frame_count; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(GST_BUFFER_PTS(outputs[i]), i * GST_SECOND / 30);
        EXPECT_EQ(GST_BUFFER_IS_DISCONT(outputs[i]) != 0,
                  std::find(discont.begin(), discont.end(), i) != discont.end());
    }
    unref_all(outputs);
    gst_harness_teardown(harness);
}

// The latency the element reports covers every frame it holds back: after
// each frame goes in, the frames not yet out are at most jobs - 1. The
// frames go in back to back, made beforehand, so that the workers are busy.
TEST_P(FramesInFlight, NoMoreFramesHeldThanTheLatencySays)
{
    constexpr int frame_count = 16;
    const GstClockTime duration = frame_duration_at(30);
    GstHarness *harness = harness_with_jobs(GetParam());
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(harness, large_caps);
    const GstClockTime latency = gst_harness_query_latency(harness);
    EXPECT_EQ(latency, (GetParam() - 1) * duration);
    std::vector<GstBuffer *> inputs;
    for (int i = 0; i < frame_count; ++i)
        inputs.push_back(buffer_at(noise_rgb(600 + i % 2, large_size), i * duration, duration));
    const auto last = contents(inputs.back());
    guint most_held = 0;
    for (int i = 0; i < frame_count; ++i) {
        ASSERT_EQ(gst_harness_push(harness, inputs[i]), GST_FLOW_OK);
        most_held = std::max(most_held, i + 1 - gst_harness_buffers_received(harness));
    }
    EXPECT_LE(most_held * duration, latency) << most_held << " frames held at once";
    ASSERT_TRUE(gst_harness_push_event(harness, gst_event_new_eos()));
    const auto outputs = pull_all(harness);
    ASSERT_EQ(outputs.size(), size_t{frame_count});
    EXPECT_TRUE(contents(outputs.back()) == dithered_large(last));
    unref_all(outputs);
    gst_harness_teardown(harness);
}

// The latency query adds jobs - 1 frames at the stream's frame rate to
// upstream's latency.
struct LatencyCase {
    guint jobs;
    const char *framerate;
    GstClockTime upstream, expected;
};
void PrintTo(const LatencyCase &c, std::ostream *out)
{
    *out << c.jobs << " jobs at " << c.framerate << " fps, upstream " << c.upstream << " ns";
}

class ReportedLatency : public GstreamerElement, public testing::WithParamInterface<LatencyCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportedLatency,
    testing::Values(LatencyCase{1, "25/1", 0, 0},
                    LatencyCase{2, "25/1", 0, 40 * GST_MSECOND},
                    LatencyCase{8, "25/1", 5 * GST_MSECOND, 285 * GST_MSECOND},
                    LatencyCase{4, "60000/1001", 0, 3 * gst_util_uint64_scale_int(GST_SECOND, 1001, 60000)},
                    LatencyCase{1, "60/1", 7 * GST_MSECOND, 7 * GST_MSECOND}),
    [](const auto &info) {
        std::string name = "jobs_" + std::to_string(info.param.jobs) + "_at_" + info.param.framerate;
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    });

TEST_P(ReportedLatency, AddsTheFramesInFlight)
{
    const LatencyCase &c = GetParam();
    GstHarness *harness = harness_with_jobs(c.jobs);
    ASSERT_NE(harness, nullptr);
    gst_harness_set_src_caps_str(
        harness, (std::string("video/x-raw,format=RGB,width=37,height=23,framerate=") + c.framerate)
                     .c_str());
    gst_harness_set_upstream_latency(harness, c.upstream);
    EXPECT_EQ(gst_harness_query_latency(harness), c.expected);
    gst_harness_teardown(harness);
}

// A new frame rate changes the latency the frames in flight add: the
// element says so, so that the pipeline asks again.
TEST_F(GstreamerElement, AFrameRateChangePostsALatencyMessage)
{
    GstHarness *harness = harness_with_jobs(4);
    ASSERT_NE(harness, nullptr);
    GstBus *bus = watch_messages(harness);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=RGB,width=37,height=23,"
                                          "framerate=25/1");
    EXPECT_EQ(gst_harness_query_latency(harness), 3 * frame_duration_at(25));
    take_messages(bus, GST_MESSAGE_LATENCY);
    gst_harness_set_src_caps_str(harness, "video/x-raw,format=RGB,width=37,height=23,"
                                          "framerate=50/1");
    EXPECT_EQ(take_messages(bus, GST_MESSAGE_LATENCY).size(), 1u);
    EXPECT_EQ(gst_harness_query_latency(harness), 3 * frame_duration_at(50));
    gst_harness_teardown(harness);
    gst_object_unref(bus);
}

// The worker pool is made when the element starts: jobs set while it runs
// is refused with a warning, and the latency stays that of the frames the
// pool holds. Stopped (READY), the element takes the change.
TEST_F(GstreamerElement, JobsChangeOnlyWhileStopped)
{
    GstHarness *harness = harness_with_jobs(4);
    ASSERT_NE(harness, nullptr);
    GstBus *bus = watch_messages(harness);
    const char *caps = "video/x-raw,format=RGB,width=37,height=23,framerate=25/1";
    gst_harness_set_src_caps_str(harness, caps);
    take_messages(bus, GST_MESSAGE_ANY);
    for (const guint jobs : {1u, 16u}) {
        SCOPED_TRACE(testing::Message() << "jobs set to " << jobs << " while playing");
        g_object_set(harness->element, "jobs", jobs, nullptr);
        guint now = 0;
        g_object_get(harness->element, "jobs", &now, nullptr);
        EXPECT_EQ(now, 4u);
        EXPECT_EQ(take_messages(bus, GST_MESSAGE_WARNING).size(), 1u);
        EXPECT_EQ(gst_harness_query_latency(harness), 3 * frame_duration_at(25));
    }

    ASSERT_EQ(gst_element_set_state(harness->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    g_object_set(harness->element, "jobs", 2u, nullptr);
    EXPECT_TRUE(take_messages(bus, GST_MESSAGE_WARNING).empty());
    ASSERT_EQ(gst_element_set_state(harness->element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    gst_harness_set_src_caps_str(harness, caps);
    guint now = 0;
    g_object_get(harness->element, "jobs", &now, nullptr);
    EXPECT_EQ(now, 2u);
    EXPECT_EQ(gst_harness_query_latency(harness), frame_duration_at(25));
    gst_harness_teardown(harness);
    gst_object_unref(bus);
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
