/*
 * A stand-in for the video editor: its two colour services and a way to hand
 * a frame to a filter callback as the editor would. Used by the tests, the
 * command-line tool, the Windows loader check and the benchmarks.
 */
#ifndef TESSAPINT_STANDIN_HOST_H
#define TESSAPINT_STANDIN_HOST_H

#include <stddef.h>

#include "host/filter.h"

/* The BT.601 services the stand-in hands to the filter. */
#include "colour/bt601.h"

namespace standin {

// Every member of the editor's records that the plug-in must not read is
// filled with this byte, so that a stray read shows: as an absurd number,
// or as a pointer that faults when followed.
constexpr unsigned char poison_byte = 0xA5;

// A service table with the two colour services in their slots and poison in
// every other entry.
EXFUNC poisoned_services(decltype(EXFUNC::yc2rgb) yc2rgb, decltype(EXFUNC::rgb2yc) rgb2yc);

} // namespace standin

// The BT.601 services in an editor-shaped table.
extern EXFUNC bt601_services;

namespace standin {

enum class Kernel { full, light };
enum class Region { whole_frame, left_half };

// The records of one func_proc call on a frame the caller owns, filled
// whole: the check values, the service table and the frame's geometry where
// the plug-in reads them, poison everywhere else. Holds pointers into
// itself, so it is neither copied nor moved.
class FrameCall {
public:
    FrameCall(PIXEL_YC *pixels, int w, int h, int max_w, Kernel kernel = Kernel::full,
              Region region = Region::whole_frame, EXFUNC *services = &bt601_services);
    FrameCall(const FrameCall &) = delete;
    FrameCall &operator=(const FrameCall &) = delete;

    // Raw check box values, for callers that test values other than 0 and 1.
    void set_checks(int light, int left_half);

    FILTER *filter() { return &filter_; }
    FILTER_PROC_INFO *info() { return &info_; }
    BOOL run(FILTER_PROC_FUNC func_proc) { return func_proc(&filter_, &info_); }

private:
    int check_[2];
    FILTER filter_;
    FILTER_PROC_INFO info_;
};

// A packed RGB image (red first, stride w) through the editor's path, in
// place: to YC with the BT.601 services, one func_proc call with these raw
// check values (light, left half), and back to RGB.
void filter_rgb_image(FILTER_PROC_FUNC func_proc, unsigned char *rgb, int w, int h,
                      int light_check, int left_half_check);

} // namespace standin

#endif
