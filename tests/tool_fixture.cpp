/*
 * Gives each test a fresh temporary folder and runs commands in it, collecting the exit status and
 * the stderr captured to a hidden ".stderr" file there. shell() waits for a command to finish.
 * start_tool and start_program spawn a process without waiting, so a test can signal it, and
 * finish_tool then reaps it and collects its peak memory too. Because shell() and start_program
 * write the same ".stderr" file, calling shell() between a start and its finish_tool overwrites
 * the spawned process's stderr. The free functions build a deterministic input picture, decode
 * GIFs from memory through giflib, and flatten images to RGBA.
 */
#include "tests/tool_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dither/dither.h"
#include "standin_host/standin_host.h"

namespace tool_test {

void ToolTest::SetUp()
{
    // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's own writable
    // buffer.
    std::string name = (std::filesystem::temp_directory_path() / "tessapint-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
}

void ToolTest::TearDown()
{
    std::error_code ignored;
    // The error_code overload keeps teardown from throwing when the folder is already gone or was
    // never made.
    std::filesystem::remove_all(dir_, ignored);
}

RunResult ToolTest::shell(const std::string &command)
{
    const std::string err = path(".stderr");
    // The braces group the whole command, so the stderr redirect also covers compound commands
    // such as "a && b".
    const std::string line = "cd '" + dir_.string() + "' && { " + command + " ; } 2> '" + err + "'";
    const int raw = std::system(line.c_str());
    const std::vector<uint8_t> text = read_file(err);
    // std::system returns a wait status, so a command killed by a signal reports status -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(text.begin(), text.end())};
}

void ToolTest::make(const std::string &ffmpeg_arguments)
{
    const RunResult made = shell(std::string(FFMPEG) + " -v error -y " + ffmpeg_arguments);
    ASSERT_EQ(made.status, 0) << ffmpeg_arguments << ": " << made.err
                              << " (the tests need Debian's ffmpeg)";
}

RunResult ToolTest::tool(const std::string &args)
{
    return shell(std::string("'") + TESSAPINT_TOOL + "' " + args);
}

std::vector<uint8_t> ToolTest::ffmpeg_raw(const std::string &input, const std::string &pix_fmt,
                                          const std::string &filters)
{
    // The old output is removed first, so a failed run returns no bytes rather than the previous
    // run's frames.
    std::filesystem::remove(path("ffmpeg.raw"));
    // Input beginning with "-" is taken as ffmpeg input options already ending in "-i FILE" and is
    // passed on unquoted.
    const std::string from = input.starts_with("-") ? input : "-i '" + input + "'";
    const RunResult run = shell(std::string("'") + FFMPEG + "' -v error -y " + from +
                                (filters.empty() ? "" : " -vf " + filters) + " -pix_fmt " +
                                pix_fmt + " -f rawvideo ffmpeg.raw");
    EXPECT_EQ(run.status, 0) << input << ": " << run.err << " (the tests need Debian's ffmpeg)";
    return read_file(path("ffmpeg.raw"));
}

std::string ToolTest::ffprobe(const std::string &file, const std::string &entries,
                              const std::string &options)
{
    const RunResult run = shell("ffprobe -v error " + options + " -show_entries " + entries +
                                " -of default=nw=1:nk=1 '" + file + "' > ffprobe.txt");
    EXPECT_EQ(run.status, 0) << file << ": " << run.err << " (the tests need Debian's ffmpeg)";
    const std::vector<uint8_t> text = read_file(path("ffprobe.txt"));
    // Removed so the file does not appear in folder() listings.
    std::filesystem::remove(path("ffprobe.txt"));
    return std::string(text.begin(), text.end());
}

pid_t ToolTest::start_tool(const std::vector<std::string> &args, const std::string &ignored)
{
    // With signals to ignore, a shell sets them to ignored and then becomes
    // the tool (same process), as nohup does.
    std::vector<std::string> words;
    if (!ignored.empty())
        words = {"/bin/sh", "-c", "trap '' " + ignored + "; exec \"$0\" \"$@\""};
    words.push_back(TESSAPINT_TOOL);
    words.insert(words.end(), args.begin(), args.end());
    return start_program(words);
}

pid_t ToolTest::start_program(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 2 is opened on the same ".stderr" file that shell() uses, truncated
    // first.
    posix_spawn_file_actions_addopen(&actions, 2, path(".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool starts as from a shell: no signal held, whatever this test
    // process holds, and default dispositions for the rest.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn would ignore the mask and default sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, words[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return pid;
}

Finished ToolTest::finish_tool(pid_t pid)
{
    int raw = 0;
    struct rusage usage = {};
    // wait4 blocks until the child ends and fills rusage. On Linux, ru_maxrss is in kilobytes.
    EXPECT_EQ(wait4(pid, &raw, 0, &usage), pid);
    const std::vector<uint8_t> text = read_file(path(".stderr"));
    std::filesystem::remove(path(".stderr"));
    const bool signalled = WIFSIGNALED(raw);
    // Follows the shell's convention for a signalled process, so SIGTERM (15) gives 143.
    return {signalled ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw), signalled, usage.ru_maxrss,
            std::string(text.begin(), text.end())};
}

std::vector<std::string> ToolTest::folder(const std::string &name) const
{
    std::vector<std::string> names;
    // directory_iterator yields entries in no set order, hence the sort. It throws if the folder
    // does not exist.
    for (const auto &entry : std::filesystem::directory_iterator(dir_ / name))
        if (entry.path().filename() != ".stderr")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

tessapint::Image sample_image(int width, int height, bool with_alpha)
{
    tessapint::Image image;
    image.width = width;
    image.height = height;
    image.has_alpha = with_alpha;
    // The fixed seed makes every call with the same size produce the same picture.
    unsigned noise = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Takes bits 16 and up of the linear congruential state, giving grain from -10 to 10.
            const int grain = static_cast<int>((noise >> 16) % 21) - 10;
            auto channel = [&](int v) { return static_cast<uint8_t>(std::clamp(v + grain, 0, 255)); };
            // Red ramps with x, e.g. width 4 gives 0, 63, 127, 191 before grain and clamping.
            image.rgb.push_back(channel(x * 255 / width));
            image.rgb.push_back(channel(y * 255 / height));
            // Blue cycles every 150 steps of x+y, from 200 down to 51.
            image.rgb.push_back(channel(200 - (x + y) % 150));
            if (with_alpha)
                image.alpha.push_back(static_cast<uint8_t>((x * 7 + y * 3) & 255));
        }
    }
    return image;
}

tessapint::Image plugin_result(tessapint::Image image, bool light, bool left_half)
{
    // Filters the RGB bytes in place. The alpha plane is passed through unchanged.
    standin::filter_rgb_image(dither_proc, image.rgb.data(), image.width, image.height, light,
                              left_half);
    return image;
}

GifRead read_gif(const std::vector<uint8_t> &file)
{
    // The vector and the current read offset, shared with the read callback through giflib's
    // UserData.
    std::pair<const std::vector<uint8_t> *, size_t> source{&file, 0};
    auto read = [](GifFileType *gif, GifByteType *bytes, int length) {
        auto *from = static_cast<std::pair<const std::vector<uint8_t> *, size_t> *>(gif->UserData);
        // Clamped to the bytes left, so reads past the end return 0 and giflib sees a short read.
        const size_t n = std::min(static_cast<size_t>(length), from->first->size() - from->second);
        std::memcpy(bytes, from->first->data() + from->second, n);
        from->second += n;
        return static_cast<int>(n);
    };
    GifRead result;
    int error = 0;
    // Stores &source as UserData, so source must outlive every giflib call on gif.
    GifFileType *gif = DGifOpen(&source, read, &error);
    if (gif == nullptr) {
        ADD_FAILURE() << "giflib cannot open the GIF: " << GifErrorString(error);
        return result;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "giflib cannot read the GIF: " << GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return result;
    }
    if (gif->SColorMap != nullptr)
        result.colour_bits = gif->SColorMap->BitsPerPixel;
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage &saved = gif->SavedImages[f];
        const GifImageDesc &desc = saved.ImageDesc;
        const ColorMapObject *map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        GraphicsControlBlock control{};
        // Starts at no transparent index and zero delay, the values kept for a frame with no
        // graphics control extension.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, f, &control);
        // The tool writes every frame whole, with the screen's size.
        if (desc.Left != 0 || desc.Top != 0 || desc.Width != gif->SWidth ||
            desc.Height != gif->SHeight || map == nullptr) {
            ADD_FAILURE() << "frame " << f << " is not a whole frame with a colour table";
            // Stops at the first bad frame, leaving result with only the frames before it.
            break;
        }
        tessapint::Image image;
        image.width = desc.Width;
        image.height = desc.Height;
        image.has_alpha = control.TransparentColor != NO_TRANSPARENT_COLOR;
        const size_t pixels = static_cast<size_t>(desc.Width) * desc.Height;
        for (size_t i = 0; i < pixels; ++i) {
            const int index = saved.RasterBits[i];
            // An index past the colour table's count ends this frame's pixels early.
            if (index >= map->ColorCount) {
                ADD_FAILURE() << "frame " << f << " uses index " << index << " of "
                              << map->ColorCount;
                break;
            }
            const GifColorType &colour = map->Colors[index];
            image.rgb.insert(image.rgb.end(), {colour.Red, colour.Green, colour.Blue});
            if (image.has_alpha)
                image.alpha.push_back(index == control.TransparentColor ? 0 : 255);
        }
        result.frames.push_back(std::move(image));
        result.delays.push_back(control.DelayTime);
    }
    DGifCloseFile(gif, &error);
    return result;
}

std::vector<uint8_t> rgba_of(const tessapint::Image &image)
{
    std::vector<uint8_t> rgba;
    // The pixel count comes from the RGB plane, and alpha is indexed by the same count when
    // present.
    const size_t pixels = image.rgb.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        rgba.insert(rgba.end(), image.rgb.begin() + static_cast<long>(i * 3),
                    image.rgb.begin() + static_cast<long>(i * 3 + 3));
        rgba.push_back(image.has_alpha ? image.alpha[i] : 255);
    }
    return rgba;
}

} // namespace tool_test
