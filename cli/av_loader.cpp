#include "cli/av_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/failure.h"

namespace tessapint {
namespace {

// Where the module may be: beside the executable, as in the build tree, and
// where an installation puts it, relative to the executable's folder so that
// any prefix works. Only these two files are ever loaded.
std::vector<std::filesystem::path> module_candidates()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const std::filesystem::path dir = exe.parent_path();
    return {dir / "tessapint-av.so", dir / TESSAPINT_AV_MODULE_FROM_BINDIR};
}

const AvLibrary *load()
{
    std::string reasons;
    for (const std::filesystem::path &candidate : module_candidates()) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error))
            continue;
        void *module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            reasons += std::string("; ") + ::dlerror();
            continue;
        }
        auto *entry =
            reinterpret_cast<AvLibraryEntry *>(::dlsym(module, av_library_symbol));
        if (entry != nullptr)
            return entry();
        reasons += "; " + candidate.string() + " has no " + av_library_symbol;
    }
    throw Failure(FailureKind::internal,
                  "cannot load tessapint-av.so, which reads pictures and videos other than "
                  "PNG and Y4M through FFmpeg's libraries" +
                      (reasons.empty() ? std::string(": it is not installed (Debian package tessapint-ffmpeg)")
                                       : reasons));
}

} // namespace

const AvLibrary &av_library()
{
    static const AvLibrary *const library = load();
    return *library;
}

} // namespace tessapint
