// The tessapint command: argument handling and the PNG and Y4M jobs.
#pragma once

namespace tessapint {

int tool_main(int argc, char **argv);

} // namespace tessapint
