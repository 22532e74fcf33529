// The command-line tool reports every failure as one of these: a message fit
// to print after "tessapint: ", and the exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tessapint {

enum class Exit { ok = 0, processing_error = 1, usage_error = 2 };

// What went wrong, by name, for code and tests to tell failures apart; the
// message says the particulars to the user.
enum class FailureKind {
    usage,              // options or operands the tool cannot take
    output_is_input,    // the output would overwrite the input
    output_shared,      // two inputs would have the same output
    input_unreadable,   // the input cannot be opened or read
    input_unknown,      // neither a format the tool reads
    input_corrupt,      // damaged or cut short
    input_unsupported,  // valid, but a variant the tool does not read
    input_too_large,    // over the tool's size limits
    bad_ratio,          // a frame rate or aspect that is not a positive N:D
    no_frames,          // a video with no frames for a format that needs one
    output_cannot_hold, // the output format cannot hold what was made
    output_unwritable,  // the output cannot be made, written or put in place
    out_of_resources,   // memory or threads refused
    internal,           // the tool's own parts disagree
};

struct FailureKindInfo {
    FailureKind kind;
    const char *name;  // e.g. "input_corrupt"
    Exit status;       // the exit status that goes with it
    const char *about; // one line on what it means
};

// The one table of kinds: name, exit status and meaning of each.
const FailureKindInfo &describe(FailureKind kind);

class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, const std::string &message)
        : std::runtime_error(message), message_(message), kind_(kind)
    {
    }
    // The whole message, even where input bytes put a NUL in it.
    const std::string &message() const { return message_; }
    FailureKind kind() const { return kind_; }
    Exit status() const { return describe(kind_).status; }

private:
    std::string message_;
    FailureKind kind_;
};

// For an input over max_picture_bytes. The input's name is put before
// these messages where every failure is told (as for every other message).
Failure over_picture_bytes();

// For an input whose reading or processing ran out of memory.
Failure out_of_memory();

// The text with every byte a terminal could act on quoted as \xNN: control
// characters (ESC, NUL, newline, ...), DEL, and bytes that are not valid
// UTF-8 or that encode C1 controls. Messages carry file names and input
// bytes, so every message goes through this before it is shown.
std::string printable(std::string_view text);

} // namespace tessapint
