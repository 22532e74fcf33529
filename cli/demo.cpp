/*
 * Dithers the built-in test card through the same FrameFilter as any picture, and writes it.
 */
#include "cli/demo.h"

#include <cstdio>

#include "cli/frame_filter.h"
#include "cli/output_target.h"
#include "cli/test_card.h"
#include "formats/failure.h"

namespace tessapint {

void run_demo(const Options &options)
{
    // The format comes from the options or the output's name, and is PNG when neither tells.
    const Format format = output_format(options, options.operands[0], Format::png);
    check_format_fits(format, false);
    Image card = make_test_card();
    FrameFilter(options.filter).filter_image(card);
    write_image(card, options.operands[0], format, options.compression);
    // The report is printed only without --quiet.
    if (!options.quiet)
        std::fprintf(stderr, "tessapint: dithered the %dx%d test card into %s\n", card.width,
                     card.height, printable(options.operands[0]).c_str());
}

} // namespace tessapint
