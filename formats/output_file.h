// Where the tool's output goes. A regular file (new or existing) is staged
// beside it and put in place only on commit(), so a failure never leaves a
// partial or clobbered file:
//   - on Linux, as an unnamed file (O_TMPFILE) in the output's folder, which
//     the kernel removes by itself if the process dies, even by SIGKILL. On
//     commit a new output is linked straight to its name; an existing one
//     is replaced by a rename from a short hidden name given just before;
//   - where the file system refuses unnamed files, as a named hidden file
//     that commit() renames and the signal handlers remove.
// A stop by a signal never falls inside the naming of a staging file or
// the putting in place of the output (see install_signal_cleanup), and one
// after a successful commit does not report the run as stopped.
// "-" is standard output; an existing non-regular file (a device, a pipe) is
// written in place. A symbolic link is followed to the file it names, which
// is created if missing; the link itself stays.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace tessapint {

class OutputFile {
public:
    enum class Staging { unnamed_where_possible, named };

    explicit OutputFile(const std::string &path,
                        Staging staging = Staging::unnamed_where_possible);
    ~OutputFile(); // removes the staged file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(std::span<const uint8_t> bytes);
    void write(const std::string &text);
    void commit();

    // Whether the output is staged as an unnamed file.
    bool unnamed() const { return unnamed_; }

private:
    std::string shown_path_;  // as the user gave it, for messages
    std::string path_;        // the file that is replaced
    std::string temp_path_;   // the named staging file, while there is one
    std::FILE *file_ = nullptr;
    bool owns_file_ = false;
    bool unnamed_ = false;
    int staging_slot_ = -1;   // where the signal handlers find temp_path_
};

// Throws Failure when input and output are the same existing regular file,
// "-" meaning the file behind standard input or output.
void refuse_same_file(const std::string &input, const std::string &output);

// A file as the kernel knows it. An inode number is unique only within its
// device: the same number on another device is another file.
struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId &) const = default;
};

// The file a path names, links followed; nothing when it cannot be looked at.
std::optional<FileId> file_id(const std::string &path);

// Makes the signals that would end the process from outside (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1 and the like) remove the named
// staging files, if there are any, print one line and exit with status
// 128 + the signal; never in the middle of a commit. Blocks them in the
// calling thread and starts the one thread that takes them, so it must be
// called before any other thread is started: the others inherit the mask.
// Signals ignored at start (nohup's SIGHUP) are left ignored. SIGXFSZ is
// ignored, so that a file size limit fails the write that passes it.
void install_signal_cleanup();

// By default, once commit() has put an output in place, those signals no
// longer stop the run: the one output is in place, so the run has succeeded
// and must not report a stop. A run that goes on to write more outputs (a
// batch) turns this off, so that it can still be stopped.
void keep_signals_held_after_commit(bool keep);

} // namespace tessapint
