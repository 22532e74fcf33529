// End-to-end tests of the tessapint command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "formats/png_io.h"
#include "tessapint_version.h"
#include "tests/tool_fixture.h"

using tessapint::Image;
using tool_test::read_file;
using tool_test::sample_image;
using tool_test::write_file;

namespace {

// Uses the ToolTest helpers path, tool, shell and folder. tool runs the command with its arguments
// in the test's folder.
class PngThroughTool : public tool_test::ToolTest {};

TEST_F(PngThroughTool, OutputIsTheEnginesResultForEachOption)
{
    // Each option string comes with the engine flags it should select and whether the input has
    // alpha. Alpha is varied so both kinds of PNG are checked.
    const struct {
        const char *options;
        bool light, left_half, alpha;
    } cases[] = {
        {"", false, false, false},
        {"--light", true, false, false},
        {"--left-half", false, true, true},
        {"--light --left-half", true, true, false},
        {"--light --compression fast", true, false, true},
        {"--compression 12", false, false, false},
    };
    // Every case overwrites in.png and out.png in the same folder.
    for (const auto &c : cases) {
        const Image input = sample_image(45, 31, c.alpha);
        write_file(path("in.png"), tessapint::write_png(input));
        // Options may come after the operands, too.
        const tool_test::RunResult run = tool(std::string("in.png out.png ") + c.options);
        ASSERT_EQ(run.status, 0) << run.err;

        const Image output = tessapint::read_png(read_file(path("out.png")));
        // The expected RGB comes from plugin_result with the same light and left-half flags.
        const Image expected = tool_test::plugin_result(input, c.light, c.left_half);
        EXPECT_EQ(output.width, 45);
        EXPECT_EQ(output.height, 31);
        EXPECT_EQ(output.has_alpha, c.alpha) << c.options;
        EXPECT_EQ(output.alpha, input.alpha) << "alpha must pass through, " << c.options;
        EXPECT_EQ(output.rgb, expected.rgb) << c.options;
    }
}

TEST_F(PngThroughTool, StandardStreamsAndDevices)
{
    write_file(path("in.png"), tessapint::write_png(sample_image(20, 10, false)));
    ASSERT_EQ(tool("in.png out.png").status, 0);
    // Both operands are "-", so the shell supplies standard input and output. The result must
    // match the file run byte for byte.
    const tool_test::RunResult piped = tool("--quiet - - < in.png > piped.png");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(read_file(path("piped.png")), read_file(path("out.png")));

    // A device is written to, never replaced.
    ASSERT_EQ(tool("in.png /dev/null").status, 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(PngThroughTool, ReplacingAFileKeepsItsModeAndLinks)
{
    write_file(path("in.png"), tessapint::write_png(sample_image(12, 9, false)));
    // An existing target with mode 0640 and a symlink to it. The tool is given the link, not the
    // target.
    write_file(path("target.png"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(path("target.png").c_str(), 0640), 0);
    std::filesystem::create_symlink("target.png", path("link.png"));

    const tool_test::RunResult run = tool("in.png link.png");
    ASSERT_EQ(run.status, 0) << run.err;
    // The link must survive as a link, the PNG must land in the target, and the target must keep
    // mode 0640.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.png"))) << "the link was replaced";
    EXPECT_TRUE(tessapint::looks_like_png(read_file(path("target.png"))));
    struct stat st;
    ASSERT_EQ(stat(path("target.png").c_str(), &st), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PngThroughTool, DemoWritesADitheredTestCard)
{
    const tool_test::RunResult run = tool("--demo --quiet card.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const Image card = tessapint::read_png(read_file(path("card.png")));
    EXPECT_EQ(card.width, 960);
    EXPECT_EQ(card.height, 540);
    // With no options, every byte of the demo card is one of the six levels, multiples of 51.
    for (uint8_t v : card.rgb)
        ASSERT_EQ(v % 51, 0) << "every channel is a palette level";
}

// Any change to what the filter makes of the test card shows here. The
// values were taken from the first version of the engine; a deliberate
// change of output must update them.
TEST_F(PngThroughTool, TestCardChecksumsAreUnchanged)
{
    const struct {
        const char *options;
        uint64_t checksum;
    } cases[] = {
        {"", 6152614839341581444u},
        {"--light", 5421172200347856933u},
        {"--left-half", 13025906253784946509u},
        {"--light --left-half", 12661923438604934341u},
    };
    // Both paths, direct and through the plug-in, give the same bytes.
    for (const std::string path_option : {"", " --through-plugin"}) {
        for (const auto &c : cases) {
            const std::string options = c.options + path_option;
            ASSERT_EQ(tool("--quiet --demo card.png " + options).status, 0);
            const Image card = tessapint::read_png(read_file(path("card.png")));
            // FNV-1a (64-bit offset basis and prime). A change to any byte, or to the order of
            // bytes, changes the result.
            uint64_t fnv = 0xcbf29ce484222325u; // FNV-1a over the RGB bytes
            for (uint8_t byte : card.rgb)
                fnv = (fnv ^ byte) * 0x100000001b3u;
            EXPECT_EQ(fnv, c.checksum) << options;
        }
    }
}

// ---------------------------------------------------------------------------
// Y4M through ffmpeg.

class Y4mThroughTool : public tool_test::ToolTest {
protected:
    // Builds an ffmpeg command that generates testsrc2 frames of the given size at 25 fps in
    // pix_fmt and writes Y4M to standard output.
    std::string source(const std::string &pix_fmt, int frames, const std::string &size = "96x64")
    {
        return std::string("'") + FFMPEG + "' -loglevel error -f lavfi -i testsrc2=size=" + size +
               ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " + pix_fmt +
               " -strict -1 -f yuv4mpegpipe -";
    }
};

TEST_F(Y4mThroughTool, FfmpegPipelineKeepsFramesAndSize)
{
    // Four inputs: 4:2:0, 4:2:2 and 4:4:4 chroma, plus full-range 4:2:0.
    for (const char *pix_fmt : {"yuv420p", "yuv422p", "yuv444p", "yuvj420p"}) {
        const std::string command = source(pix_fmt, 7) + " | '" + TESSAPINT_TOOL +
                                    "' --quiet --light - - | '" + FFMPEG +
                                    "' -loglevel error -i - -f framemd5 frames.txt -y";
        const tool_test::RunResult run = shell(command);
        ASSERT_EQ(run.status, 0) << pix_fmt << ": " << run.err;
        const std::vector<uint8_t> listing = read_file(path("frames.txt"));
        const std::string text(listing.begin(), listing.end());
        int frames = 0;
        // framemd5 writes one line per frame, starting with stream index 0, so each "\n0," counts
        // one frame.
        for (size_t at = text.find("\n0,"); at != std::string::npos; at = text.find("\n0,", at + 1))
            ++frames;
        EXPECT_EQ(frames, 7) << pix_fmt;
        // The listing must mention 96x64, so the size came through unchanged.
        EXPECT_NE(text.find("96x64"), std::string::npos) << pix_fmt;
    }
}

TEST_F(Y4mThroughTool, HeaderCarriesRateAspectAndRange)
{
    ASSERT_EQ(shell(source("yuvj420p", 2) + " > in.y4m").status, 0);
    ASSERT_EQ(tool("in.y4m out.y4m").status, 0);
    const std::vector<uint8_t> out = read_file(path("out.y4m"));
    const std::string header(out.begin(), std::find(out.begin(), out.end(), '\n'));
    // From full-range 4:2:0 input, the output must be 4:4:4 and keep rate 25:1, progressive scan,
    // 1:1 aspect and the full-range tag.
    EXPECT_EQ(header, "YUV4MPEG2 W96 H64 F25:1 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=FULL");
    // Header and newline, then two frames, each "FRAME\n" (6 bytes) plus three full 96x64 planes.
    EXPECT_EQ(out.size(), header.size() + 1 + 2 * (6 + 96 * 64 * 3));
}

TEST_F(Y4mThroughTool, ProgressOnlyOnATerminalAndNotWhenQuiet)
{
    ASSERT_EQ(shell(source("yuv420p", 3) + " > in.y4m").status, 0);
    // script(1) gives the tool a terminal; what it printed lands in typescript.
    auto on_terminal = [&](const std::string &options) {
        const std::string command = std::string("script -qec \"'") + TESSAPINT_TOOL + "' " +
                                    options + " in.y4m out.y4m\" typescript > /dev/null";
        EXPECT_EQ(shell(command).status, 0) << options;
        const std::vector<uint8_t> text = read_file(path("typescript"));
        return std::string(text.begin(), text.end());
    };
    EXPECT_NE(on_terminal("").find("tessapint: 3/3 frames"), std::string::npos);
    EXPECT_EQ(on_terminal("--quiet").find("frames"), std::string::npos);

    // tool() captures stderr, so here stderr is not a terminal and no progress may appear.
    const tool_test::RunResult piped = tool("in.y4m out.y4m");
    EXPECT_EQ(piped.err, "") << "no progress when stderr is not a terminal";

    // An error after some frames starts on a line of its own.
    const std::vector<uint8_t> whole = read_file(path("in.y4m"));
    // Input frames are 6 + 9216 bytes (96 * 64 luma plus two 48 * 32 chroma planes). Cutting 100
    // bytes from the end leaves the third frame short.
    write_file(path("in.y4m"), std::vector<uint8_t>(whole.begin(), whole.end() - 100));
    // The status of the tool itself is not checked here; this only requires that the shell ran the
    // command.
    ASSERT_NE(shell(std::string("script -qec \"'") + TESSAPINT_TOOL +
                    "' in.y4m out.y4m\" typescript > /dev/null")
                  .status,
              -1);
    const std::vector<uint8_t> text = read_file(path("typescript"));
    const std::string typescript(text.begin(), text.end());
    const size_t error = typescript.find("tessapint: in.y4m: Y4M: frame 3 is truncated");
    ASSERT_NE(error, std::string::npos) << typescript;
    ASSERT_GT(error, 0u);
    // The character before the error must be a newline, so the error does not continue the
    // progress line.
    EXPECT_EQ(typescript[error - 1], '\n') << typescript;
}

TEST_F(Y4mThroughTool, JobsAndPathDoNotChangeTheOutput)
{
    // 17 frames of 130x50, split across several job counts. The direct path and the plug-in path
    // must give identical files.
    ASSERT_EQ(shell(source("yuv420p", 17, "130x50") + " > in.y4m").status, 0);
    ASSERT_EQ(tool("--jobs 1 in.y4m one.y4m").status, 0);
    ASSERT_EQ(tool("--jobs=8 in.y4m eight.y4m").status, 0);
    ASSERT_EQ(tool("--jobs 3 --left-half in.y4m half.y4m").status, 0);
    ASSERT_EQ(tool("--jobs 2 --through-plugin in.y4m plugin.y4m").status, 0);
    ASSERT_EQ(tool("--jobs 2 --left-half --through-plugin in.y4m plugin_half.y4m").status, 0);
    EXPECT_EQ(read_file(path("one.y4m")), read_file(path("eight.y4m")));
    EXPECT_EQ(read_file(path("one.y4m")), read_file(path("plugin.y4m")));
    EXPECT_EQ(read_file(path("half.y4m")), read_file(path("plugin_half.y4m")));
    // Left-half output must differ from the full-frame output.
    EXPECT_NE(read_file(path("one.y4m")), read_file(path("half.y4m")));
}

// A flat frame of `sample` triples, in the given range.
std::vector<uint8_t> flat_y4m(int y, int cb, int cr, bool full_range, int frames)
{
    // A 16x8 stream with C420jpeg chroma. XCOLORRANGE=FULL is added only for full range.
    std::string header = "YUV4MPEG2 W16 H8 F25:1 C420jpeg";
    header += full_range ? " XCOLORRANGE=FULL\n" : "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int f = 0; f < frames; ++f) {
        for (char ch : std::string("FRAME\n"))
            bytes.push_back(static_cast<uint8_t>(ch));
        // One frame: 128 luma samples, then 8x4 samples each of Cb and Cr (half width, half
        // height).
        bytes.insert(bytes.end(), 16 * 8, static_cast<uint8_t>(y));
        bytes.insert(bytes.end(), 8 * 4, static_cast<uint8_t>(cb));
        bytes.insert(bytes.end(), 8 * 4, static_cast<uint8_t>(cr));
    }
    return bytes;
}

TEST_F(Y4mThroughTool, FlatColours)
{
    const struct {
        const char *name;
        int y, cb, cr;
        bool full;
        bool unchanged; // a palette colour comes back as it went in
    } cases[] = {
        {"limited black", 16, 128, 128, false, true},
        {"limited white", 235, 128, 128, false, true},
        {"full grey 102", 102, 128, 128, true, true},
        {"full grey 204", 204, 128, 128, true, true},
        {"limited grey 120", 120, 128, 128, false, false},
        {"limited orange", 150, 70, 190, false, false},
    };
    for (const auto &c : cases) {
        write_file(path("flat.y4m"), flat_y4m(c.y, c.cb, c.cr, c.full, 1));
        ASSERT_EQ(tool("flat.y4m out.y4m").status, 0) << c.name;
        const std::vector<uint8_t> out = read_file(path("out.y4m"));
        // Output starts after the header's newline and the 6-byte "FRAME\n".
        const size_t start = static_cast<size_t>(std::find(out.begin(), out.end(), '\n') - out.begin()) + 1 + 6;
        // One output frame is 4:4:4: three planes of 16 * 8 bytes.
        ASSERT_EQ(out.size(), start + 16 * 8 * 3) << c.name;
        long long sum[3] = {0, 0, 0};
        bool all_same = true;
        // Each of the three planes holds 128 samples. all_same is cleared by any sample that
        // differs from the input value for its plane.
        for (int plane = 0; plane < 3; ++plane) {
            const int want = plane == 0 ? c.y : plane == 1 ? c.cb : c.cr;
            for (size_t i = 0; i < 128; ++i) {
                const int v = out[start + plane * 128 + i];
                sum[plane] += v;
                all_same = all_same && v == want;
            }
        }
        // These cases are limited-range black 16 and white 235, and full-range greys 102 = 2 * 51
        // and 204 = 4 * 51.
        if (c.unchanged) {
            EXPECT_TRUE(all_same) << c.name;
        } else {
            // Dithered between palette colours, the mean stays near the input.
            EXPECT_FALSE(all_same) << c.name;
            // The tolerance is 4 for luma and 6 for chroma.
            EXPECT_NEAR(sum[0] / 128.0, c.y, 4.0) << c.name;
            EXPECT_NEAR(sum[1] / 128.0, c.cb, 6.0) << c.name;
            EXPECT_NEAR(sum[2] / 128.0, c.cr, 6.0) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Bad arguments and paths: one clear line on stderr, the right status,
// nothing written. Bad input files are in tool_faults_test.cpp.

class ToolErrors : public tool_test::ToolTest {};

// Errors reading or writing files exit 1; usage errors exit 2. Each message must start with
// "tessapint: " and fill exactly one line.
TEST_F(ToolErrors, BadArgumentsAreRefusedAndLoseNothing)
{
    std::vector<uint8_t> png = tessapint::write_png(sample_image(30, 20, false));
    write_file(path("good.png"), png);
    const struct {
        const char *args;
        int status;
        const char *message;
    } cases[] = {
        {"missing.png out.png", 1, "missing.png: cannot open: No such file"},
        {". out.png", 1, "is a directory"},
        {"good.png no/such/folder/out.png", 1, "cannot write in no/such/folder"},
        {"good.png good.png", 2, "is the input file"},
        {"good.png ./good.png", 2, "is the input file"},
        {"good.png", 2, "expected INPUT and OUTPUT"},
        {"good.png out.png extra", 2, "expected INPUT and OUTPUT"},
        {"--frobnicate good.png out.png", 2, "unknown option --frobnicate"},
        {"--jobs 0 good.png out.png", 2, "--jobs takes a whole number"},
        {"--jobs many good.png out.png", 2, "--jobs takes a whole number"},
        {"good.png out.png --jobs", 2, "--jobs needs a value"},
        {"--compression 13 good.png out.png", 2, "--compression takes a level from 1 to 12"},
        {"good.png out.png --compression", 2, "--compression needs a value"},
        {"--demo", 2, "--demo takes one operand"},
        {"-xV good.png out.png", 2, "unknown option -x (see --help)"},
        // Standard output, or input, onto the input file.
        {"good.png - >> good.png", 2, "standard output is good.png"},
        {"good.png - 1<> good.png", 2, "standard output is good.png"},
        {"- - < good.png >> good.png", 2, "standard output is the file on standard input"},
        {"- good.png < good.png", 2, "good.png is the file on standard input"},
    };
    for (const auto &c : cases) {
        // The output exists already; a failure must leave it as it was.
        write_file(path("out.png"), {'k', 'e', 'e', 'p'});
        const tool_test::RunResult run = tool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(run.err.find("tessapint: "), 0u) << c.args;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args << ": " << run.err;
        EXPECT_EQ(read_file(path("out.png")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << c.args;
    }
    // good.png must still hold the exact bytes written at the start.
    EXPECT_EQ(read_file(path("good.png")), png) << "the input was changed";
    // No temporary files are left behind.
    EXPECT_EQ(folder(), (std::vector<std::string>{"good.png", "out.png"}));
}

// --help and --version answer on standard output and succeed; an answer
// that cannot be written (a full device, a closed output) is a failure.
TEST_F(ToolErrors, HelpAndVersion)
{
    // String literal concatenation with the version macro gives, for example, "tessapint 1.2.3\n".
    const std::string version = "tessapint " TESSAPINT_VERSION "\n";
    const struct {
        const char *args;
        int status;
        std::string printed; // the start of standard output, or all of it when `whole`
        bool whole;
    } cases[] = {
        {"--help > out.txt", 0, "Usage: tessapint", false},
        {"-h > out.txt", 0, "Usage: tessapint", false},
        {"--version > out.txt", 0, version, true},
        {"-V > out.txt", 0, version, true},
        {"--help > /dev/full", 1, "", false},
        {"--help >&-", 1, "", false},
        {"-h >&-", 1, "", false},
        {"--version > /dev/full", 1, "", false},
        {"-V >&-", 1, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // out.txt is removed first, so an earlier case's output cannot satisfy this one.
        std::filesystem::remove(path("out.txt"));
        const tool_test::RunResult run = tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.err.find("tessapint: cannot write the "), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            continue;
        }
        EXPECT_EQ(run.err, "");
        const std::vector<uint8_t> out = read_file(path("out.txt"));
        const std::string printed(out.begin(), out.end());
        if (c.whole)
            EXPECT_EQ(printed, c.printed);
        else
            EXPECT_TRUE(printed.starts_with(c.printed)) << printed;
    }
}

TEST_F(ToolErrors, DoubleDashEndsOptions)
{
    // A file really named --light. After "--" it is an operand, so the run reads it instead of
    // taking it as an option.
    write_file(path("--light"), tessapint::write_png(sample_image(8, 8, false)));
    const tool_test::RunResult run = tool("-- --light out.png");
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
