#include "formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            throw Failure("cannot read the link " + path + ": " + reason());
        target.resize(static_cast<size_t>(length));
        current = target.starts_with('/') ? target : directory_of(current) + "/" + target;
    }
    throw Failure("cannot write " + path + ": it is a loop of symbolic links");
}

// The named staging file, for the signal handlers: a fixed buffer, since a
// handler may not allocate.
char registered_path[4096];
volatile std::sig_atomic_t path_registered = 0;

void register_staging(const std::string &path)
{
    if (path.size() >= sizeof registered_path)
        return;
    std::memcpy(registered_path, path.c_str(), path.size() + 1);
    path_registered = 1;
}

void unregister_staging()
{
    path_registered = 0;
}

void write_text(const char *text)
{
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_signal(int signal)
{
    if (path_registered)
        ::unlink(registered_path);
    write_text("\ntessapint: stopped by ");
    write_text(signal == SIGINT    ? "SIGINT"
               : signal == SIGTERM ? "SIGTERM"
               : signal == SIGHUP  ? "SIGHUP"
                                   : "SIGQUIT");
    write_text("\n");
    ::_exit(128 + signal);
}

} // namespace

void install_signal_cleanup()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(signal, &action, nullptr);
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
            throw Failure(path + " is a directory");
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_)
            throw Failure("cannot write " + path + ": " + reason());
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
        fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // Refused by the file system, or unknown to the kernel: stage by name.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Failure("cannot write in " + dir + ": " + reason());
    }
    if (fd >= 0) {
        unnamed_ = true;
    } else {
        temp_path_ = dir + "/.tp-XXXXXX";
        fd = ::mkstemp(temp_path_.data());
        if (fd < 0) {
            temp_path_.clear();
            throw Failure("cannot write in " + dir + ": " + reason());
        }
        register_staging(temp_path_);
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        throw Failure("cannot write in " + dir + ": " + reason());
    }
    owns_file_ = true;
}

OutputFile::~OutputFile()
{
    if (owns_file_ && file_)
        std::fclose(file_);
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        unregister_staging();
    }
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw Failure("cannot write " + shown_path_ + ": " + reason());
}

void OutputFile::write(const std::string &text)
{
    write(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

void OutputFile::commit()
{
    if (std::fflush(file_) != 0)
        throw Failure("cannot write " + shown_path_ + ": " + reason());
    if (unnamed_) {
        // A name for the finished file, then the rename that replaces the
        // output in one step.
        const std::string fd_path = "/proc/self/fd/" + std::to_string(::fileno(file_));
        const std::string dir = directory_of(path_);
        for (int attempt = 0; attempt < 100 && temp_path_.empty(); ++attempt) {
            const std::string name = staging_name(dir);
            if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                temp_path_ = name;
                register_staging(name);
            } else if (errno != EEXIST) {
                throw Failure("cannot write " + shown_path_ + ": " + reason());
            }
        }
        if (temp_path_.empty())
            throw Failure("cannot write " + shown_path_ + ": no free temporary name in " + dir);
    }
    if (owns_file_) {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0)
            throw Failure("cannot write " + shown_path_ + ": " + reason());
    }
    if (!temp_path_.empty()) {
        if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
            throw Failure("cannot replace " + shown_path_ + ": " + reason());
        temp_path_.clear();
        unregister_staging();
    }
}

void refuse_same_file(const std::string &input, const std::string &output)
{
    if (input == "-" || output == "-")
        return;
    struct stat in, out;
    if (::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino && S_ISREG(out.st_mode))
        throw Failure("output " + output + " is the input file; refusing to overwrite it",
                      Exit::usage_error);
}

} // namespace tessapint
