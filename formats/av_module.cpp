// The entry point of tessapint-av.so, the module that holds the reader
// through FFmpeg's libraries; the tool finds it with dlsym.
#include "formats/av_input.h"

namespace {

std::unique_ptr<tessapint::AvSource> open_input(std::FILE *file, std::vector<uint8_t> prefix,
                                                bool seekable, std::string name,
                                                int decoder_threads)
{
    return std::make_unique<tessapint::AvInput>(file, std::move(prefix), seekable,
                                                std::move(name), decoder_threads);
}

constexpr tessapint::AvLibrary library = {open_input, tessapint::scale_image};

} // namespace

extern "C" __attribute__((visibility("default"))) const tessapint::AvLibrary *
tessapint_av_library()
{
    return &library;
}
