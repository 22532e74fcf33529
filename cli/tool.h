// The tessapint command: its options, then one conversion, a batch or the
// demo (cli/options.h, cli/convert.h, cli/batch_of.h, cli/demo.h).
#pragma once

namespace tessapint {

int tool_main(int argc, char **argv);

} // namespace tessapint
