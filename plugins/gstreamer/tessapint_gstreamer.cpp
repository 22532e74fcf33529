// The filter as a GStreamer element, `tessapint`: a GstVideoFilter that
// dithers each frame in place, row by row at the frame's own stride, on the
// packed 8-bit RGB-family formats. The colour bytes are dithered where they
// lie (each channel on its own, so their order does not matter); alpha and
// padding bytes are never touched.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include "tessapint.h"
#include "tessapint_version.h"

#define PACKAGE "tessapint"

GST_DEBUG_CATEGORY_STATIC(tessapint_debug);
#define GST_CAT_DEFAULT tessapint_debug

namespace {

struct TessapintFilter {
    GstVideoFilter parent;
    gboolean light;
    gboolean left_half;
};

struct TessapintFilterClass {
    GstVideoFilterClass parent_class;
};

enum { property_0, property_light, property_left_half };

#define FORMATS "{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR }"

G_DEFINE_TYPE(TessapintFilter, tessapint_filter, GST_TYPE_VIDEO_FILTER)

TessapintFilter *as_filter(void *object) { return reinterpret_cast<TessapintFilter *>(object); }

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    TessapintFilter *self = as_filter(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case property_light: self->light = g_value_get_boolean(value); break;
    case property_left_half: self->left_half = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    TessapintFilter *self = as_filter(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case property_light: g_value_set_boolean(value, self->light); break;
    case property_left_half: g_value_set_boolean(value, self->left_half); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// The properties are controllable: bring them to this buffer's stream time
// before transform_frame_ip reads them.
void before_transform(GstBaseTransform *transform, GstBuffer *buffer)
{
    const GstClockTime stream_time = gst_segment_to_stream_time(
        &transform->segment, GST_FORMAT_TIME, GST_BUFFER_TIMESTAMP(buffer));
    GST_LOG_OBJECT(transform, "stream time %" GST_TIME_FORMAT, GST_TIME_ARGS(stream_time));
    if (GST_CLOCK_TIME_IS_VALID(stream_time))
        gst_object_sync_values(GST_OBJECT(transform), stream_time);
}

GstFlowReturn transform_frame_ip(GstVideoFilter *filter, GstVideoFrame *frame)
{
    TessapintFilter *self = as_filter(filter);
    GST_OBJECT_LOCK(self);
    const unsigned options =
        (self->light ? TESSAPINT_LIGHT : 0u) | (self->left_half ? TESSAPINT_LEFT_HALF : 0u);
    GST_OBJECT_UNLOCK(self);
    GST_LOG_OBJECT(self, "options %u", options);

    // The library checks the frame against the bytes mapped from its plane on.
    const GstVideoFormatInfo *format = frame->info.finfo;
    const size_t offset = GST_VIDEO_FRAME_PLANE_OFFSET(frame, 0);
    const size_t mapped = frame->map[0].size > offset ? frame->map[0].size - offset : 0;
    const tessapint_status status = tessapint_dither(
        static_cast<unsigned char *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), mapped,
        static_cast<size_t>(GST_VIDEO_FRAME_WIDTH(frame)),
        static_cast<size_t>(GST_VIDEO_FRAME_HEIGHT(frame)),
        static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_PSTRIDE(format, 0)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_POFFSET(format, GST_VIDEO_COMP_R)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_POFFSET(format, GST_VIDEO_COMP_G)),
        static_cast<unsigned>(GST_VIDEO_FORMAT_INFO_POFFSET(format, GST_VIDEO_COMP_B)), options);
    if (status != TESSAPINT_OK) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("cannot dither the frame"),
                          ("%s", tessapint_status_message(status)));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

void tessapint_filter_class_init(TessapintFilterClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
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

    GST_BASE_TRANSFORM_CLASS(klass)->before_transform = before_transform;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = transform_frame_ip;
}

void tessapint_filter_init(TessapintFilter *self)
{
    self->light = FALSE;
    self->left_half = FALSE;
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
