// The text of --help and --version, and printing it.
#pragma once

namespace tessapint {

extern const char *const version_text;
extern const char *const usage_text;

// The help or the version on standard output, which may be full or closed.
void print_answer(const char *text, const char *what);

} // namespace tessapint
