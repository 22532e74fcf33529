#include "formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "formats/failure.h"
#include "formats/output_file_testing.h"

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

// Signals and the commit. The signals that end a process by default and
// come from outside it (a terminal, kill(1), a timer, a reader of a pipe
// that went away) are blocked in every thread from the start, before any
// thread is made, so that none of them ever runs in a thread of ours or of a
// library (FFmpeg's decoding threads): the threads inherit the mask. One
// thread takes them with sigwait() and acts under commit_mutex, the lock the
// commit and the staging holds while they name, register, link and rename.
// So a stop never falls between two of those steps: it comes first, and
// removes the named staging files, says so and exits 128 + N; or it comes
// after a commit, where a run of one output has succeeded and goes on to
// exit 0, and a batch stops with that output in place.
struct StopState {
    std::mutex commit_mutex;
    std::condition_variable stop_waived;
    // The signal taken and not yet acted on; no commit starts while it is set.
    std::atomic<int> stop_signal{0};
    // Set once the output of a run of one output is in place.
    bool run_succeeded = false;
    // The named staging files, for a stop to remove.
    std::map<int, std::string> staged_files;
    int next_staging_slot = 0;
};
// Never destroyed: a stop may come while the process exits.
StopState &stop_state = *new StopState;
std::mutex &commit_mutex = stop_state.commit_mutex;

// Under commit_mutex.
int register_staging(const std::string &path)
{
    stop_state.staged_files.emplace(stop_state.next_staging_slot, path);
    return stop_state.next_staging_slot++;
}

void unregister_staging(int &slot)
{
    if (slot < 0)
        return;
    stop_state.staged_files.erase(slot);
    slot = -1;
}

// Whether a successful commit ends the run's outputs (see
// keep_signals_held_after_commit).
std::atomic<bool> hold_after_commit{true};

// Every signal whose default ends the process, but SIGKILL, which cannot be
// caught, the ones a fault of the process itself raises in the thread at
// fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), and
// SIGXFSZ, which is ignored so that a file size limit fails the one write.
sigset_t stopping_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                       SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT})
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

std::string signal_name(int signal)
{
    if (const char *name = sigabbrev_np(signal))
        return std::string("SIG") + name;
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
}

[[noreturn]] void take_signals(sigset_t set)
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0)
            continue;
        stop_state.stop_signal = signal;
        std::unique_lock lock(commit_mutex);
        if (stop_state.run_succeeded) {
            stop_state.stop_signal = 0;
            stop_state.stop_waived.notify_all();
            continue;
        }
        for (const auto &[slot, path] : stop_state.staged_files)
            ::unlink(path.c_str());
        const std::string message = "\ntessapint: stopped by " + signal_name(signal) + "\n";
        ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
        (void)ignored;
        ::_exit(128 + signal);
    }
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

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
    // A signal ignored when the run started stays ignored: under nohup a
    // hangup must not end the run.
    sigset_t set = stopping_signals();
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current = {};
        if (sigismember(&set, signal) == 1 && ::sigaction(signal, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN)
            sigdelset(&set, signal);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    {
        // The run starts here: nothing of it is committed yet.
        const std::lock_guard lock(commit_mutex);
        stop_state.run_succeeded = false;
    }
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &set, &before);
    try {
        std::thread(take_signals, set).detach();
    } catch (const std::system_error &) {
        // Without a thread to take them, the signals act as they would by
        // default: the unnamed staging files still go with the process.
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
            // Named and registered before a stop can look.
            const std::lock_guard lock(commit_mutex);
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
        const std::lock_guard lock(commit_mutex);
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

    // From here until the output is in place a stop waits; one that came
    // first is acted on and this commit never starts. Once the output is in
    // place a run of one output has succeeded, and a later stop is not
    // reported as a failure that did not happen.
    std::unique_lock lock(commit_mutex);
    stop_state.stop_waived.wait(lock, [] { return stop_state.stop_signal == 0; });
    if (unnamed_) {
        const std::string fd_path = "/proc/self/fd/" + std::to_string(unnamed.fd);
        // A new output is linked straight to its name: nothing is ever left
        // under another, even by SIGKILL.
        if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            reach(StagingMoment::named);
            reach(StagingMoment::replaced);
            if (hold_after_commit)
                stop_state.run_succeeded = true;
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
        stop_state.run_succeeded = true;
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
