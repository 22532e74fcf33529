/*
 * Turns the command line's options into a Batch whose convert runs the single-file conversion once
 * for each input. The lambda captures the options by value, so each call starts from an unchanged
 * copy. Each file gets one input, an empty output operand, its planned stem, a share of the jobs,
 * and quiet mode, since the batch does the reporting.
 */
#include "cli/batch_of.h"

#include <algorithm>
#include <string>

#include "cli/convert.h"
#include "cli/output_target.h"

namespace tessapint {

Batch batch_of(const Options &options)
{
    Batch batch;
    batch.inputs = options.operands;
    batch.folder = options.output_dir;
    // With no --format, an output may end in png or gif.
    batch.extensions = options.format ? std::vector<std::string>{extension(*options.format)}
                                      : std::vector<std::string>{"png", "gif"};
    batch.jobs = options.jobs;
    batch.quiet = options.quiet;
    // An empty --files-from list makes a batch of none.
    const int files_at_once = static_cast<int>(std::max<size_t>(
        1, std::min<size_t>(static_cast<size_t>(options.jobs), options.operands.size())));
    batch.convert = [options, files_at_once](const std::string &input, const std::string &stem) {
        Options one = options;
        one.operands = {input, std::string()};
        one.output_stem = stem;
        one.jobs = std::max(1, options.jobs / files_at_once);
        // PNG compression uses the same share of threads as the file's frames.
        one.compression.threads = one.jobs;
        one.quiet = true;
        convert(one);
    };
    return batch;
}

} // namespace tessapint
