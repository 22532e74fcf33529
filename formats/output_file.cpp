#include "formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "formats/failure.h"

namespace tessapint {
namespace {

std::string reason()
{
    return std::strerror(errno);
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Short, so that staging works for any legal output name.
std::string staging_name(const std::string &dir)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::minstd_rand random(std::random_device{}());
    std::string name = dir + "/.tp-";
    for (int i = 0; i < 6; ++i)
        name.push_back(letters[random() % (sizeof letters - 1)]);
    return name;
}

// Follows a chain of symbolic links to the path they end at, which need not
// exist (a dangling link names the file to create).
std::string follow_links(const std::string &path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0)
            throw Failure(FailureKind::output_unwritable,
                          "cannot read the link " + path + ": " + reason());
        target.resize(static_cast<size_t>(length));
        current = target.starts_with('/') ? target : directory_of(current) + "/" + target;
    }
    throw Failure(FailureKind::output_unwritable,
                  "cannot write " + path + ": it is a loop of symbolic links");
}

// The named staging files, for the signal handlers: fixed buffers, since a
// handler may not allocate, and one slot for each output that may be written
// at once (a batch writes one per job, and --jobs is at most 256).
struct StagingSlot {
    std::atomic<bool> taken{false};
    volatile std::sig_atomic_t registered = 0;
    char path[4096];
};
StagingSlot staging_slots[256];

// The fences keep the compiler from moving the path's bytes past the flag
// that tells the handler they are there. Returns the slot, or -1 when the
// path cannot be held (it is then removed by the destructor only).
int register_staging(const std::string &path)
{
    if (path.size() >= sizeof staging_slots[0].path)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(staging_slots)); ++i) {
        StagingSlot &slot = staging_slots[i];
        if (slot.taken.exchange(true))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.registered = 1;
        return i;
    }
    return -1;
}

void unregister_staging(int &slot)
{
    if (slot < 0)
        return;
    staging_slots[slot].registered = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    staging_slots[slot].taken = false;
    slot = -1;
}

// Whether a successful commit keeps the handled signals held in its thread
// for the rest of the process (see keep_signals_held_after_commit).
std::atomic<bool> hold_after_commit{true};

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds the handled signals in this thread while a file is named and
// registered, or the output replaced, so that the handler sees either the
// state before or the state after. keep() holds them for good.
class SignalHold {
public:
    SignalHold()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : handled_signals)
            sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~SignalHold()
    {
        if (!kept_)
            ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;
    void keep() { kept_ = true; }

private:
    sigset_t before_;
    bool kept_ = false;
};

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void write_text(const char *text)
{
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_signal(int signal)
{
    for (const StagingSlot &slot : staging_slots)
        if (slot.registered)
            ::unlink(slot.path);
    write_text("\ntessapint: stopped by ");
    write_text(signal == SIGINT    ? "SIGINT"
               : signal == SIGTERM ? "SIGTERM"
               : signal == SIGHUP  ? "SIGHUP"
                                   : "SIGQUIT");
    write_text("\n");
    ::_exit(128 + signal);
}

void reach(StagingMoment moment)
{
    if (staging_moment_hook)
        staging_moment_hook(moment);
}

} // namespace

void (*staging_moment_hook)(StagingMoment) = nullptr;
int (*open_unnamed_hook)(const char *dir) = nullptr;

void keep_signals_held_after_commit(bool keep)
{
    hold_after_commit = keep;
}

void install_signal_cleanup()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);
    for (int signal : handled_signals) {
        // A signal ignored when the run started stays ignored: under nohup a
        // hangup must not end the run.
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

OutputFile::OutputFile(const std::string &path, Staging staging) : shown_path_(path), path_(path)
{
    if (path == "-") {
        file_ = stdout;
        return;
    }
    path_ = follow_links(path);
    struct stat st;
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            throw Failure(FailureKind::output_unwritable, path + " is a directory");
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_)
            throw Failure(FailureKind::output_unwritable, "cannot write " + path + ": " + reason());
        owns_file_ = true;
        return;
    }

    // The staged file gets the mode of the file it replaces, or the one a
    // new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = exists ? st.st_mode & 07777 : 0666 & ~mask;

    const std::string dir = directory_of(path_);
    int fd = -1;
    if (staging == Staging::unnamed_where_possible) {
        fd = open_unnamed_hook ? open_unnamed_hook(dir.c_str())
                               : ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // Refused by the file system, or unknown to the kernel: stage by name.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Failure(FailureKind::output_unwritable,
                          "cannot write in " + dir + ": " + reason());
    }
    if (fd >= 0) {
        unnamed_ = true;
    } else {
        temp_path_ = dir + "/.tp-XXXXXX";
        {
            // Named and registered before a signal can come.
            const SignalHold hold;
            fd = ::mkstemp(temp_path_.data());
            if (fd >= 0) {
                reach(StagingMoment::named);
                staging_slot_ = register_staging(temp_path_);
            }
        }
        if (fd < 0) {
            temp_path_.clear();
            throw Failure(FailureKind::output_unwritable,
                          "cannot write in " + dir + ": " + reason());
        }
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        throw Failure(FailureKind::output_unwritable, "cannot write in " + dir + ": " + reason());
    }
    owns_file_ = true;
}

OutputFile::~OutputFile()
{
    if (owns_file_ && file_)
        std::fclose(file_);
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        unregister_staging(staging_slot_);
    }
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw Failure(FailureKind::output_unwritable,
                      "cannot write " + shown_path_ + ": " + reason());
}

void OutputFile::write(const std::string &text)
{
    write(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

void OutputFile::commit()
{
    if (std::fflush(file_) != 0)
        throw Failure(FailureKind::output_unwritable,
                      "cannot write " + shown_path_ + ": " + reason());
    // The unnamed file lives on through a second descriptor, so that it is
    // closed, and any error of the close reported, before it has a name.
    const Descriptor unnamed{unnamed_ ? ::dup(::fileno(file_)) : -1};
    if (unnamed_ && unnamed.fd < 0)
        throw Failure(FailureKind::output_unwritable,
                      "cannot write " + shown_path_ + ": " + reason());
    if (owns_file_) {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0)
            throw Failure(FailureKind::output_unwritable,
                          "cannot write " + shown_path_ + ": " + reason());
    }
    if (!unnamed_ && temp_path_.empty())
        return; // standard output, a device or a pipe

    // From here until the output is in place a handled signal waits; once it
    // is, the run has succeeded, and signals stay held until the process
    // ends rather than report a failure that did not happen.
    SignalHold hold;
    if (unnamed_) {
        const std::string fd_path = "/proc/self/fd/" + std::to_string(unnamed.fd);
        // A new output is linked straight to its name: nothing is ever left
        // under another, even by SIGKILL.
        if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            reach(StagingMoment::named);
            reach(StagingMoment::replaced);
            if (hold_after_commit)
                hold.keep();
            return;
        }
        if (errno != EEXIST)
            throw Failure(FailureKind::output_unwritable,
                          "cannot write " + shown_path_ + ": " + reason());
        // An existing output is replaced by rename, from a short name given
        // just before.
        const std::string dir = directory_of(path_);
        for (int attempt = 0; attempt < 100 && temp_path_.empty(); ++attempt) {
            const std::string name = staging_name(dir);
            if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                reach(StagingMoment::named);
                temp_path_ = name;
                staging_slot_ = register_staging(name);
            } else if (errno != EEXIST) {
                throw Failure(FailureKind::output_unwritable,
                              "cannot write " + shown_path_ + ": " + reason());
            }
        }
        if (temp_path_.empty())
            throw Failure(FailureKind::output_unwritable,
                          "cannot write " + shown_path_ + ": no free temporary name in " + dir);
    }
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
        throw Failure(FailureKind::output_unwritable,
                      "cannot replace " + shown_path_ + ": " + reason());
    reach(StagingMoment::replaced);
    temp_path_.clear();
    unregister_staging(staging_slot_);
    if (hold_after_commit)
        hold.keep();
}

namespace {

// The file a path names; for "-", the one behind the standard descriptor.
bool stat_of(const std::string &path, int standard_fd, struct stat &st)
{
    return path == "-" ? ::fstat(standard_fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

} // namespace

void refuse_same_file(const std::string &input, const std::string &output)
{
    struct stat in, out;
    if (!stat_of(input, STDIN_FILENO, in) || !stat_of(output, STDOUT_FILENO, out))
        return;
    if (FileId{in.st_dev, in.st_ino} != FileId{out.st_dev, out.st_ino} || !S_ISREG(out.st_mode))
        return;
    const std::string input_name = input == "-" ? "the file on standard input" : input;
    if (output == "-")
        throw Failure(FailureKind::output_is_input,
                      "standard output is " + input_name + "; refusing to overwrite it");
    throw Failure(FailureKind::output_is_input, "output " + output + " is " +
                                                    (input == "-" ? input_name : "the input file") +
                                                    "; refusing to overwrite it");
}

std::optional<FileId> file_id(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

} // namespace tessapint
