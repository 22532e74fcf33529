// The filter as a frei0r plug-in (ffmpeg's frei0r filter, MLT and the
// editors built on it): RGBA8888 frames, alpha copied through.
//
// Hosts construct instances at any size (1x1 included), call f0r_update more
// than once a frame and run several instances on threads of their own, and
// the output buffer is separate from the input and may hold anything. So an
// update copies the whole input frame to the output, which writes every byte,
// and dithers the output's colour bytes in place; an instance holds only its
// size and its two parameters.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// The entry points the header declares are the only symbols exported (with
// exports.map); everything else is built with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include "tessapint.h"
#include "tessapint_version.h"

namespace {

struct Instance {
    size_t width;
    size_t height;
    int light;
    int left_half;
};

enum Parameter { light_parameter, left_half_parameter, parameter_count };

constexpr const char *parameter_names[parameter_count] = {"light", "left half"};
constexpr const char *parameter_explanations[parameter_count] = {
    "Floyd-Steinberg instead of Jarvis-Judice-Ninke",
    "Filter only the left half of the frame (floor(width / 2) columns)",
};

int *parameter_slot(Instance &instance, int index)
{
    switch (index) {
    case light_parameter: return &instance.light;
    case left_half_parameter: return &instance.left_half;
    default: return nullptr;
    }
}

} // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t *info)
{
    info->name = "Tessapint";
    info->author = "Tessapint developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = TESSAPINT_VERSION_MAJOR;
    info->minor_version = TESSAPINT_VERSION_MINOR;
    info->num_params = parameter_count;
    info->explanation = "Tessapint " TESSAPINT_VERSION ": reduces the picture to the 216-colour "
                        "palette (levels 0, 51, ..., 255 per channel) with serpentine error "
                        "diffusion, Jarvis-Judice-Ninke or Floyd-Steinberg; alpha is kept";
}

void f0r_get_param_info(f0r_param_info_t *info, int index)
{
    if (index < 0 || index >= parameter_count)
        return;
    info->name = parameter_names[index];
    info->type = F0R_PARAM_BOOL;
    info->explanation = parameter_explanations[index];
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // The core counts columns and rows with int; a frame that fits in memory
    // fits there on any side. Only a frame whose bytes cannot be counted is refused.
    constexpr unsigned int int_max = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || width > int_max || height > int_max ||
        size_t{width} * 4 > std::numeric_limits<size_t>::max() / height)
        return nullptr;
    return new (std::nothrow) Instance{width, height, 0, 0};
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance *>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    int *slot = parameter_slot(*static_cast<Instance *>(instance), index);
    if (slot != nullptr && param != nullptr)
        *slot = *static_cast<const f0r_param_bool *>(param) >= 0.5 ? 1 : 0;
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    int *slot = parameter_slot(*static_cast<Instance *>(instance), index);
    if (slot != nullptr && param != nullptr)
        *static_cast<f0r_param_bool *>(param) = *slot != 0 ? 1.0 : 0.0;
}

void f0r_update(f0r_instance_t instance, double, const uint32_t *inframe, uint32_t *outframe)
{
    const auto &self = *static_cast<const Instance *>(instance);
    const size_t row_bytes = self.width * 4;
    const size_t frame_bytes = row_bytes * self.height;
    if (inframe != outframe)
        std::memcpy(outframe, inframe, frame_bytes);
    const tessapint_status status = tessapint_dither(
        reinterpret_cast<unsigned char *>(outframe), frame_bytes, self.width, self.height,
        row_bytes, 4, 0, 1, 2,
        (self.light != 0 ? TESSAPINT_LIGHT : 0u) | (self.left_half != 0 ? TESSAPINT_LEFT_HALF : 0u));
    // f0r_update cannot fail, and f0r_construct takes only sizes the library
    // takes; should that ever change, an undithered frame must not pass unseen.
    if (status != TESSAPINT_OK)
        std::fprintf(stderr, "tessapint: frame left undithered: %s\n",
                     tessapint_status_message(status));
}

} // extern "C"
