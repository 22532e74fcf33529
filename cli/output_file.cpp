/*
 * Implements OutputFile's write-then-replace scheme and the same-file check. The constructor picks
 * the target: standard output, an existing non-regular file opened in place, or a hidden temporary
 * file beside the real path that commit renames over it. write appends through the stdio stream,
 * and commit flushes, closes and renames. The destructor closes and removes whatever was not
 * committed, so an exception before commit leaves any old file as it was.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/failure.h"

namespace tessapint {
namespace {

// Reads errno, so it must be called before anything else can change it.
std::string reason()
{
    return std::strerror(errno);
}

// For example, "a.png" gives ".", "/a.png" gives "/", and "out/a.png" gives "out".
std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

OutputFile::OutputFile(const std::string &path) : path_(path)
{
    // Standard output is never owned, so neither commit nor the destructor closes it.
    if (path == "-") {
        file_ = stdout;
        return;
    }
    // Through a symbolic link, replace the file it names, not the link.
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // If realpath fails, for instance on a link that points to nothing, path_ stays the link
        // itself.
        if (char *real = ::realpath(path.c_str(), nullptr)) {
            path_ = real;
            std::free(real);
        }
    }
    struct stat st;
    // Error messages keep the path as given, while path_ may be the link's target.
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            throw Failure(path + " is a directory");
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_)
            throw Failure("cannot write " + path + ": " + reason());
        owns_file_ = true;
        return;
    }

    const std::string dir = directory_of(path_);
    const size_t slash = path_.rfind('/');
    const std::string name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
    // The temporary sits in the target's own directory, so the rename in commit stays on one
    // filesystem. "out/a.png" gives a name like "out/.a.png.tessapint-" followed by six characters
    // that mkstemp chooses.
    temp_path_ = dir + "/." + name + ".tessapint-XXXXXX";
    const int fd = ::mkstemp(temp_path_.data());
    if (fd < 0) {
        temp_path_.clear();
        throw Failure("cannot write in " + dir + ": " + reason());
    }
    // mkstemp makes the file private; give it the mode of the file it
    // replaces, or the one a new file would get.
    const bool replacing = ::stat(path_.c_str(), &st) == 0;
    // umask can only be read by setting it, so it is set to 0 and then restored at once. With
    // umask 022, a new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, replacing ? st.st_mode & 07777 : 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(temp_path_.c_str());
        // Cleared so that the destructor does not try to remove the file again.
        temp_path_.clear();
        throw Failure("cannot write in " + dir + ": " + reason());
    }
    owns_file_ = true;
}

OutputFile::~OutputFile()
{
    if (owns_file_ && file_)
        std::fclose(file_);
    if (!temp_path_.empty())
        ::unlink(temp_path_.c_str());
}

void OutputFile::write(std::span<const uint8_t> bytes)
{
    // Empty writes skip fwrite, and a short fwrite count is a failure.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw Failure("cannot write " + path_ + ": " + reason());
}

void OutputFile::write(const std::string &text)
{
    write(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

void OutputFile::commit()
{
    if (std::fflush(file_) != 0)
        throw Failure("cannot write " + path_ + ": " + reason());
    if (owns_file_) {
        // file_ is cleared before the result is checked, so the destructor never closes it a
        // second time, even if this throws.
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0)
            throw Failure("cannot write " + path_ + ": " + reason());
    }
    if (!temp_path_.empty()) {
        // rename replaces path_ in one step, so a reader sees either the old file or the new one,
        // never a mix.
        if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
            throw Failure("cannot replace " + path_ + ": " + reason());
        // Cleared so that the destructor has nothing left to remove.
        temp_path_.clear();
    }
}

void refuse_same_file(const std::string &input, const std::string &output)
{
    if (input == "-" || output == "-")
        return;
    struct stat in, out;
    // The same device and inode mean the same file, even through links or different spellings of
    // the path. Only a regular output file is refused.
    if (::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino && S_ISREG(out.st_mode))
        throw Failure("output " + output + " is the input file; refusing to overwrite it",
                      Exit::usage_error);
}

} // namespace tessapint
