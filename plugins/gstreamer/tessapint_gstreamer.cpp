// The filter as a GStreamer element, `tessapint`: a GstVideoFilter that
// dithers each frame in place, row by row at the frame's own stride, on the
// packed 8-bit RGB-family formats. The colour bytes are dithered where they
// lie (each channel on its own, so their order does not matter); alpha and
// padding bytes are never touched.
//
// Serpentine diffusion makes one frame strictly serial, so with jobs > 1 the
// element keeps several frames in flight on a pool of worker threads and
// pushes them in their input order: up to jobs - 1 frames of added latency.
// Every serialized event and the drain query push the frames in flight
// first; a flush drops them.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>

#include "system/usable_cpus.h"
#include "tessapint.h"
#include "tessapint_version.h"

#define PACKAGE "tessapint"

GST_DEBUG_CATEGORY_STATIC(tessapint_debug);
#define GST_CAT_DEFAULT tessapint_debug

namespace {

// A frame handed to the workers: a writable buffer of its own and the
// options its stream time gave.
struct Flight {
    GstBuffer *buffer;
    GstVideoInfo info;
    unsigned options;
    gboolean done;
    gboolean mapped;
    tessapint_status status;
};

struct TessapintFilter {
    GstVideoFilter parent;
    gboolean light;
    gboolean left_half;
    guint jobs;
    // The jobs the element started with, 0 while stopped: the frames in
    // flight and the latency follow these, and jobs holds still meanwhile.
    guint running_jobs;
    // One frame's duration, for the latency query; GST_CLOCK_TIME_NONE while
    // neither the caps nor a buffer has told it.
    GstClockTime frame_duration;

    // Only while started with jobs > 1. The streaming thread adds and takes
    // the flights (oldest first); the workers only mark them done.
    GThreadPool *workers;
    guint workers_started;
    GQueue flights;
    GMutex flight_lock;
    GCond flight_done;
};

struct TessapintFilterClass {
    GstVideoFilterClass parent_class;
};

enum { property_0, property_light, property_left_half, property_jobs };

constexpr guint most_jobs = 256;

#define FORMATS "{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR }"

G_DEFINE_TYPE(TessapintFilter, tessapint_filter, GST_TYPE_VIDEO_FILTER)

TessapintFilter *as_filter(void *object) { return reinterpret_cast<TessapintFilter *>(object); }

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    TessapintFilter *self = as_filter(object);
    guint refused_jobs = 0, running_jobs = 0;
    GST_OBJECT_LOCK(self);
    switch (id) {
    case property_light: self->light = g_value_get_boolean(value); break;
    case property_left_half: self->left_half = g_value_get_boolean(value); break;
    case property_jobs:
        // The worker pool is made at start; changing its size under frames
        // in flight would make the latency reported false.
        if (self->running_jobs == 0) {
            self->jobs = g_value_get_uint(value);
        } else {
            refused_jobs = g_value_get_uint(value);
            running_jobs = self->running_jobs;
        }
        break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
    if (refused_jobs != 0)
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                            ("jobs can be changed only while the element is stopped (NULL or "
                             "READY); it keeps %u",
                             running_jobs),
                            ("jobs=%u refused", refused_jobs));
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    TessapintFilter *self = as_filter(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case property_light: g_value_set_boolean(value, self->light); break;
    case property_left_half: g_value_set_boolean(value, self->left_half); break;
    case property_jobs: g_value_set_uint(value, self->jobs); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// The properties are controllable: bring them to this buffer's stream time
// before the options are read for it.
void before_transform(GstBaseTransform *transform, GstBuffer *buffer)
{
    const GstClockTime stream_time = gst_segment_to_stream_time(
        &transform->segment, GST_FORMAT_TIME, GST_BUFFER_TIMESTAMP(buffer));
    GST_LOG_OBJECT(transform, "stream time %" GST_TIME_FORMAT, GST_TIME_ARGS(stream_time));
    if (GST_CLOCK_TIME_IS_VALID(stream_time))
        gst_object_sync_values(GST_OBJECT(transform), stream_time);
}

unsigned current_options(TessapintFilter *self)
{
    GST_OBJECT_LOCK(self);
    const unsigned options =
        (self->light ? TESSAPINT_LIGHT : 0u) | (self->left_half ? TESSAPINT_LEFT_HALF : 0u);
    GST_OBJECT_UNLOCK(self);
    return options;
}

tessapint_status dither_frame(GstVideoFrame *frame, unsigned options)
{
    // The library checks the frame against the bytes mapped from its plane on.
    const GstVideoFormatInfo *format = frame->info.finfo;
    const size_t offset = GST_VIDEO_FRAME_PLANE_OFFSET(frame, 0);
    const size_t mapped = frame->map[0].size > offset ? frame->map[0].size - offset : 0;
    return tessapint_dither(
        static_cast<unsigned char *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), mapped,
        static_cast<size_t>(GST_VIDEO_FRAME_WIDTH(frame)),
        static_cast<size_t>(GST_VIDEO_FRAME_HEIGHT(frame)),
        static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_PSTRIDE(format, 0)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_POFFSET(format, GST_VIDEO_COMP_R)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_POFFSET(format, GST_VIDEO_COMP_G)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_POFFSET(format, GST_VIDEO_COMP_B)), options);
}

GstFlowReturn refuse_frame(TessapintFilter *self, tessapint_status status)
{
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("cannot dither the frame"),
                      ("%s", tessapint_status_message(status)));
    return GST_FLOW_ERROR;
}

// A buffer that cannot be mapped as a frame of the caps (one cut short) is
// a broken frame: it is dropped with a warning and the stream goes on, with
// any number of jobs. Passed on, it would go out undithered.
void warn_dropped(TessapintFilter *self, GstBuffer *buffer, const GstVideoInfo *info)
{
    GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("dropped a frame too short for its format"),
                        ("frame at %" GST_TIME_FORMAT ": %" G_GSIZE_FORMAT
                         " bytes, %" G_GSIZE_FORMAT " needed",
                         GST_TIME_ARGS(GST_BUFFER_PTS(buffer)), gst_buffer_get_size(buffer),
                         GST_VIDEO_INFO_SIZE(info)));
}

GstFlowReturn refuse_unnegotiated(TessapintFilter *self)
{
    GST_ELEMENT_ERROR(self, CORE, NOT_IMPLEMENTED, (nullptr), ("unknown format"));
    return GST_FLOW_NOT_NEGOTIATED;
}

// One frame at a time, on the streaming thread (jobs = 1). The frame is
// mapped here rather than by GstVideoFilter, which passes on a buffer it
// cannot map.
GstFlowReturn transform_ip(GstBaseTransform *transform, GstBuffer *buffer)
{
    TessapintFilter *self = as_filter(transform);
    GstVideoFilter *filter = GST_VIDEO_FILTER(transform);
    if (!filter->negotiated)
        return refuse_unnegotiated(self);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &filter->in_info, buffer, GST_MAP_READWRITE)) {
        warn_dropped(self, buffer, &filter->in_info);
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    }
    const unsigned options = current_options(self);
    GST_LOG_OBJECT(self, "options %u", options);
    const tessapint_status status = dither_frame(&frame, options);
    gst_video_frame_unmap(&frame);
    return status == TESSAPINT_OK ? GST_FLOW_OK : refuse_frame(self, status);
}

// A worker's task. The frame is mapped here, not on the streaming thread, so
// that once done its buffer holds no reference but the flight's and goes
// downstream writable.
void dither_in_flight(gpointer data, gpointer user_data)
{
    Flight *flight = static_cast<Flight *>(data);
    TessapintFilter *self = as_filter(user_data);
    GstVideoFrame frame;
    flight->mapped = gst_video_frame_map(&frame, &flight->info, flight->buffer, GST_MAP_READWRITE);
    if (flight->mapped) {
        flight->status = dither_frame(&frame, flight->options);
        gst_video_frame_unmap(&frame);
    }
    g_mutex_lock(&self->flight_lock);
    flight->done = TRUE;
    g_cond_broadcast(&self->flight_done);
    g_mutex_unlock(&self->flight_lock);
}

// A buffer the upstream pool can spare for as long as the frame is in
// flight: a pool with a fixed number of buffers would run dry while the
// element holds jobs - 1 of them and waits for the next.
bool upstream_can_spare(GstBuffer *buffer)
{
    if (buffer->pool == nullptr)
        return true;
    GstStructure *config = gst_buffer_pool_get_config(buffer->pool);
    guint most = 0;
    gst_buffer_pool_config_get_params(config, nullptr, nullptr, nullptr, &most);
    gst_structure_free(config);
    return most == 0;
}

GstFlowReturn launch_flight(TessapintFilter *self, GstBuffer *input)
{
    GstVideoFilter *filter = GST_VIDEO_FILTER(self);
    if (!filter->negotiated) {
        gst_buffer_unref(input);
        return refuse_unnegotiated(self);
    }
    before_transform(GST_BASE_TRANSFORM(self), input);
    if (GST_BUFFER_DURATION_IS_VALID(input) && filter->in_info.fps_n == 0) {
        GST_OBJECT_LOCK(self);
        self->frame_duration = GST_BUFFER_DURATION(input);
        GST_OBJECT_UNLOCK(self);
    }
    Flight *flight = g_new0(Flight, 1);
    flight->info = filter->in_info;
    flight->options = current_options(self);
    if (gst_buffer_is_writable(input) && upstream_can_spare(input)) {
        flight->buffer = input;
    } else {
        flight->buffer = gst_buffer_copy_deep(input);
        gst_buffer_unref(input);
    }
    GST_LOG_OBJECT(self, "frame %" GST_TIME_FORMAT " in flight, options %u",
                   GST_TIME_ARGS(GST_BUFFER_PTS(flight->buffer)), flight->options);
    g_queue_push_tail(&self->flights, flight);
    GError *error = nullptr;
    if (!g_thread_pool_push(self->workers, flight, &error)) {
        // The pool could not start a thread; the frame is dithered here instead.
        GST_WARNING_OBJECT(self, "no worker: %s", error->message);
        g_error_free(error);
        dither_in_flight(flight, self);
    }
    return GST_FLOW_OK;
}

// Takes the oldest flight, waiting for it when `wait`; nullptr when there is
// none, or when it is not done and there is no need to wait.
Flight *take_oldest(TessapintFilter *self, bool wait)
{
    g_mutex_lock(&self->flight_lock);
    Flight *oldest = static_cast<Flight *>(g_queue_peek_head(&self->flights));
    if (oldest != nullptr && !oldest->done && !wait)
        oldest = nullptr;
    if (oldest != nullptr) {
        while (!oldest->done)
            g_cond_wait(&self->flight_done, &self->flight_lock);
        g_queue_pop_head(&self->flights);
    }
    g_mutex_unlock(&self->flight_lock);
    return oldest;
}

// The frame a finished flight made (none when it was dropped), or the error
// it met.
GstFlowReturn land(TessapintFilter *self, Flight *flight, GstBuffer **frame)
{
    GstFlowReturn result = GST_FLOW_OK;
    *frame = nullptr;
    if (!flight->mapped)
        warn_dropped(self, flight->buffer, &flight->info);
    else if (flight->status != TESSAPINT_OK)
        result = refuse_frame(self, flight->status);
    if (result == GST_FLOW_OK && flight->mapped)
        *frame = flight->buffer;
    else
        gst_buffer_unref(flight->buffer);
    g_free(flight);
    return result;
}

// Pushes every frame in flight, in order, from the streaming thread. After a
// failed push the rest are dropped, as upstream will be told to stop.
GstFlowReturn drain_flights(TessapintFilter *self)
{
    GstFlowReturn result = GST_FLOW_OK;
    while (Flight *flight = take_oldest(self, true)) {
        GstBuffer *frame = nullptr;
        const GstFlowReturn landed = land(self, flight, &frame);
        if (result != GST_FLOW_OK) {
            if (frame != nullptr)
                gst_buffer_unref(frame);
            continue;
        }
        if (landed != GST_FLOW_OK)
            result = landed;
        else if (frame != nullptr)
            result = gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), frame);
    }
    if (result != GST_FLOW_OK)
        GST_DEBUG_OBJECT(self, "draining stopped: %s", gst_flow_get_name(result));
    return result;
}

// Drops every frame in flight, once its worker has let go of it.
void drop_flights(TessapintFilter *self)
{
    while (Flight *flight = take_oldest(self, true)) {
        GST_LOG_OBJECT(self, "dropping frame %" GST_TIME_FORMAT,
                       GST_TIME_ARGS(GST_BUFFER_PTS(flight->buffer)));
        gst_buffer_unref(flight->buffer);
        g_free(flight);
    }
}

GstBaseTransformClass *base_class()
{
    return GST_BASE_TRANSFORM_CLASS(tessapint_filter_parent_class);
}

GstFlowReturn submit_input_buffer(GstBaseTransform *transform, gboolean is_discont,
                                  GstBuffer *input)
{
    TessapintFilter *self = as_filter(transform);
    // Frames before a discontinuity go out first, so that the base class's
    // DISCONT mark lands on the frame that carries it.
    if (self->workers != nullptr && GST_BUFFER_IS_DISCONT(input) &&
        !g_queue_is_empty(&self->flights)) {
        const GstFlowReturn drained = drain_flights(self);
        if (drained != GST_FLOW_OK) {
            gst_buffer_unref(input);
            return drained;
        }
    }
    return base_class()->submit_input_buffer(transform, is_discont, input);
}

// Called after each input until it gives no frame: takes the queued input
// into flight, then gives the oldest frame once it is done, waiting for it
// only when all jobs are busy.
GstFlowReturn generate_output(GstBaseTransform *transform, GstBuffer **output)
{
    TessapintFilter *self = as_filter(transform);
    if (self->workers == nullptr)
        return base_class()->generate_output(transform, output);
    *output = nullptr;
    if (GstBuffer *input = transform->queued_buf) {
        transform->queued_buf = nullptr;
        const GstFlowReturn launched = launch_flight(self, input);
        if (launched != GST_FLOW_OK)
            return launched;
    }
    const guint busy = g_queue_get_length(&self->flights);
    for (Flight *oldest = take_oldest(self, busy >= self->workers_started); oldest != nullptr;
         oldest = take_oldest(self, false)) {
        const GstFlowReturn landed = land(self, oldest, output);
        if (landed != GST_FLOW_OK || *output != nullptr)
            return landed;
        // That frame was dropped: the next one instead, if it is done.
    }
    return GST_FLOW_OK;
}

gboolean sink_event(GstBaseTransform *transform, GstEvent *event)
{
    TessapintFilter *self = as_filter(transform);
    if (self->workers != nullptr) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
            drop_flights(self);
        else if (GST_EVENT_IS_SERIALIZED(event))
            drain_flights(self);
    }
    return base_class()->sink_event(transform, event);
}

GstClockTime added_latency(TessapintFilter *self)
{
    GST_OBJECT_LOCK(self);
    const guint jobs = std::max(self->running_jobs, 1u);
    const GstClockTime duration = self->frame_duration;
    GST_OBJECT_UNLOCK(self);
    return GST_CLOCK_TIME_IS_VALID(duration) ? (jobs - 1) * duration : 0;
}

gboolean query(GstBaseTransform *transform, GstPadDirection direction, GstQuery *query)
{
    TessapintFilter *self = as_filter(transform);
    if (direction == GST_PAD_SINK && GST_QUERY_TYPE(query) == GST_QUERY_DRAIN &&
        self->workers != nullptr)
        drain_flights(self);
    if (!base_class()->query(transform, direction, query))
        return FALSE;
    if (direction == GST_PAD_SRC && GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        gboolean live = FALSE;
        GstClockTime least = 0, most = 0;
        gst_query_parse_latency(query, &live, &least, &most);
        const GstClockTime added = added_latency(self);
        GST_DEBUG_OBJECT(self, "adding %" GST_TIME_FORMAT " of latency", GST_TIME_ARGS(added));
        gst_query_set_latency(query, live, least + added,
                              GST_CLOCK_TIME_IS_VALID(most) ? most + added : most);
    }
    return TRUE;
}

gboolean set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *,
                  GstVideoInfo *)
{
    TessapintFilter *self = as_filter(filter);
    const GstClockTime duration =
        in_info->fps_n > 0
            ? gst_util_uint64_scale_int(GST_SECOND, in_info->fps_d, in_info->fps_n)
            : GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(self);
    const bool changed = duration != self->frame_duration && self->running_jobs > 1;
    self->frame_duration = duration;
    GST_OBJECT_UNLOCK(self);
    if (changed)
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
    return TRUE;
}

// Lets the workers go; jobs may change again.
void stopped(TessapintFilter *self)
{
    if (self->workers != nullptr) {
        drop_flights(self);
        g_thread_pool_free(self->workers, FALSE, TRUE);
        self->workers = nullptr;
    }
    GST_OBJECT_LOCK(self);
    self->running_jobs = 0;
    GST_OBJECT_UNLOCK(self);
}

gboolean start(GstBaseTransform *transform)
{
    TessapintFilter *self = as_filter(transform);
    GST_OBJECT_LOCK(self);
    const guint jobs = self->jobs;
    self->running_jobs = jobs;
    self->frame_duration = GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "%u jobs", jobs);
    if (jobs > 1) {
        GError *error = nullptr;
        self->workers = g_thread_pool_new(dither_in_flight, self, static_cast<gint>(jobs), TRUE,
                                          &error);
        if (self->workers == nullptr) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("cannot start %u worker threads", jobs),
                              ("%s", error->message));
            g_error_free(error);
            stopped(self);
            return FALSE;
        }
        self->workers_started = jobs;
    }
    if (base_class()->start != nullptr && !base_class()->start(transform)) {
        stopped(self);
        return FALSE;
    }
    return TRUE;
}

gboolean stop(GstBaseTransform *transform)
{
    TessapintFilter *self = as_filter(transform);
    stopped(self);
    return base_class()->stop == nullptr || base_class()->stop(transform);
}

void finalize(GObject *object)
{
    TessapintFilter *self = as_filter(object);
    g_mutex_clear(&self->flight_lock);
    g_cond_clear(&self->flight_done);
    G_OBJECT_CLASS(tessapint_filter_parent_class)->finalize(object);
}

guint default_jobs() { return std::clamp(static_cast<guint>(tessapint::usable_cpus()), 1u, most_jobs); }

void tessapint_filter_class_init(TessapintFilterClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_CONTROLLABLE);
    g_object_class_install_property(
        object_class, property_light,
        g_param_spec_boolean("light", "Light",
                             "Floyd-Steinberg instead of Jarvis-Judice-Ninke", FALSE, flags));
    g_object_class_install_property(
        object_class, property_left_half,
        g_param_spec_boolean("left-half", "Left half",
                             "Filter only the left half of the frame (floor(width / 2) columns)",
                             FALSE, flags));
    g_object_class_install_property(
        object_class, property_jobs,
        g_param_spec_uint("jobs", "Jobs",
                          "Frames dithered at once, each on its own thread, at the cost of "
                          "jobs - 1 frames of latency; 1 dithers each frame on the streaming "
                          "thread. The default is the number of CPUs the process may use",
                          1, most_jobs, default_jobs(),
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));

    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        element_class, "Tessapint", "Filter/Effect/Video",
        "Reduces the picture to the 216-colour palette (levels 0, 51, ..., 255 per channel) "
        "with serpentine error diffusion, Jarvis-Judice-Ninke or Floyd-Steinberg; alpha is kept",
        "Tessapint developers");
    GstCaps *caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(FORMATS));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseTransformClass *transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    transform_class->before_transform = before_transform;
    transform_class->submit_input_buffer = submit_input_buffer;
    transform_class->generate_output = generate_output;
    transform_class->sink_event = sink_event;
    transform_class->query = query;
    transform_class->start = start;
    transform_class->stop = stop;
    transform_class->transform_ip = transform_ip;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = set_info;
}

void tessapint_filter_init(TessapintFilter *self)
{
    self->light = FALSE;
    self->left_half = FALSE;
    self->jobs = default_jobs();
    self->running_jobs = 0;
    self->frame_duration = GST_CLOCK_TIME_NONE;
    self->workers = nullptr;
    g_queue_init(&self->flights);
    g_mutex_init(&self->flight_lock);
    g_cond_init(&self->flight_done);
}

gboolean plugin_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(tessapint_debug, "tessapint", 0,
                            "Tessapint: dithering to the 216-colour palette");
    return gst_element_register(plugin, "tessapint", GST_RANK_NONE, tessapint_filter_get_type());
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tessapint,
                  "Reduces video to the 216-colour palette with error diffusion", plugin_init,
                  TESSAPINT_VERSION, "MIT/X11", "Tessapint", "Tessapint")
