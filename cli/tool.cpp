#include "cli/tool.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>

#include "cli/batch.h"
#include "cli/batch_of.h"
#include "cli/convert.h"
#include "cli/demo.h"
#include "cli/options.h"
#include "cli/output_plan.h"
#include "formats/failure.h"
#include "formats/output_file.h"

namespace tessapint {
namespace {

void run(const Options &options)
{
    if (options.demo) {
        run_demo(options);
        return;
    }

    refuse_same_file(options.operands[0], options.operands[1]);
    if (options.no_clobber && options.operands[1] != "-" && output_exists(options.operands[1])) {
        std::fprintf(stderr, "tessapint: %s exists; left as it is (--no-clobber)\n",
                     printable(options.operands[1]).c_str());
        return;
    }
    try {
        convert(options);
    } catch (const Failure &failure) {
        throw about_input(options.operands[0], failure);
    }
}

} // namespace

int tool_main(int argc, char **argv)
{
    install_signal_cleanup();
    try {
        const std::optional<Options> options = parse_arguments(argc, argv);
        if (options && !options->output_dir.empty())
            return run_batch(batch_of(*options));
        if (options)
            run(*options);
        return static_cast<int>(Exit::ok);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "tessapint: %s\n", printable(failure.message()).c_str());
        return static_cast<int>(failure.status());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "tessapint: out of memory\n");
        return static_cast<int>(Exit::processing_error);
    }
}

} // namespace tessapint
