// The tool under faults: signals, threads it cannot start, awkward output
// paths, hostile bytes in messages, and the folder of bad inputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/input.h"
#include "cli/ordered_pipeline.h"
#include "cli/ordered_pipeline_testing.h"
#include "formats/failure.h"
#include "formats/output_file.h"
#include "formats/output_file_testing.h"
#include "formats/png_io.h"
#include "formats/read_at.h"
#include "system/usable_cpus.h"
#include "tests/tool_fixture.h"

using tool_test::read_file;
using tool_test::sample_image;
using tool_test::write_file;

namespace {

// Written to the output path before a run; finding it unchanged afterwards shows that a failed or
// stopped run left the old output alone.
const std::vector<uint8_t> old_output = {'o', 'l', 'd'};

// A 64x64 4:2:0 stream of noisy frames.
std::vector<uint8_t> noisy_y4m(int frames)
{
    // Y4M header for 64x64 frames at 25 fps with 4:2:0 chroma.
    const std::string header = "YUV4MPEG2 W64 H64 F25:1 C420jpeg\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    unsigned noise = 5;
    for (int f = 0; f < frames; ++f) {
        for (char ch : std::string("FRAME\n"))
            bytes.push_back(static_cast<uint8_t>(ch));
        // A 4:2:0 frame is 64×64 = 4096 luma bytes plus two 32×32 chroma planes of 1024 bytes
        // each, 6144 bytes in all.
        for (int i = 0; i < 64 * 64 * 3 / 2; ++i) {
            // A linear congruential step seeded with 5, of which only the top byte is used, so
            // every run makes the same noise.
            noise = noise * 1103515245u + 12345u;
            bytes.push_back(static_cast<uint8_t>(noise >> 24));
        }
    }
    return bytes;
}

// In a forked child: the signal state the tool starts with, whatever this
// test process holds and whatever it committed in-process.
void start_like_the_tool()
{
    // A forked child inherits the parent's signal mask, so the mask is emptied before the handlers
    // are installed.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    tessapint::install_signal_cleanup();
}

bool has_control_bytes(const std::string &text)
{
    // The one newline that ends the message is allowed.
    return std::any_of(text.begin(), text.end() - (text.empty() ? 0 : 1), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// ---------------------------------------------------------------------------
// Signals: nothing is left behind and the old output stays as it was.

class Signals : public tool_test::ToolTest, public testing::WithParamInterface<int> {
protected:
    // State of one run fed through a FIFO: the child's pid, the writing end, the 40-frame video
    // and how many of its bytes have been written.
    struct MidVideo {
        pid_t pid = -1;
        int feed = -1; // the pipe's writing end
        std::vector<uint8_t> video = noisy_y4m(40);
        size_t fed = 0;
    };
    // Starts the tool on a pipe (starting with `ignored` signals ignored),
    // feeds it half of a 40-frame video and waits until its output is open.
    void start_mid_video(MidVideo &run, const std::string &ignored)
    {
        // The old output must survive whatever happens to the run.
        write_file(path("out.y4m"), old_output);
        // A FIFO holds the tool mid-input: it reads what was fed and then blocks waiting for more.
        ASSERT_EQ(mkfifo(path("in.y4m").c_str(), 0600), 0);
        run.pid = start_tool({"--jobs", "2", path("in.y4m"), path("out.y4m")}, ignored);
        // Opening a FIFO for writing blocks until the tool opens it for reading.
        run.feed = open(path("in.y4m").c_str(), O_WRONLY);
        ASSERT_GE(run.feed, 0);
        // Half the bytes, about twenty of the forty frames.
        run.fed = run.video.size() / 2;
        ASSERT_EQ(::write(run.feed, run.video.data(), run.fed), static_cast<ssize_t>(run.fed));
        // A signal tests the cleanup of the output only once that output is open.
        EXPECT_TRUE(wait_for_output(run.pid, path("in.y4m")));
    }

    // Waits until the output is open: a descriptor of the tool's names a file
    // in the folder other than the input.
    bool wait_for_output(pid_t pid, const std::string &input)
    {
        // Up to 500 tries 10 ms apart, about five seconds, before giving up.
        for (int tries = 0; tries < 500; ++tries) {
            // Errors are kept out of exceptions: a descriptor that closes between listing and
            // reading, or a missing /proc entry, just lets the loop try again.
            std::error_code error;
            for (const auto &fd : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(pid) + "/fd", error)) {
                const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
                // The input and the .stderr file also live in the folder, so neither counts as the
                // output.
                if (target.starts_with(dir_.string()) && target != input &&
                    target != path(".stderr"))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// The tool reads the first frames from a pipe, then waits for more while the
// output is open; the signal comes then.
TEST_P(Signals, MidVideoLeaveNothingBehind)
{
    const int signal = GetParam();
    MidVideo run;
    ASSERT_NO_FATAL_FAILURE(start_mid_video(run, ""));
    // The signal arrives while the tool is blocked on the pipe with its output open.
    ASSERT_EQ(kill(run.pid, signal), 0);
    const tool_test::Finished end = finish_tool(run.pid);
    // The writing end stays open until the tool has finished, so the tool cannot have ended on end
    // of input.
    close(run.feed);

    // The status must be 128 plus the signal number, both for handled signals and for SIGKILL.
    EXPECT_EQ(end.status, 128 + signal);
    if (signal != SIGKILL) {
        EXPECT_FALSE(end.signalled) << "the tool should exit, not die";
        // A leading newline is not counted, so the message must be exactly one line.
        EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n') -
                      (end.err.starts_with('\n') ? 1 : 0),
                  1)
            << end.err;
        EXPECT_NE(end.err.find("tessapint: stopped by SIG"), std::string::npos) << end.err;
    }
    // Nothing is left beside the input and the old output.
    EXPECT_EQ(folder(), (std::vector<std::string>{"in.y4m", "out.y4m"}));
    EXPECT_EQ(read_file(path("out.y4m")), old_output);
}

// A signal ignored when the tool starts (nohup's hangup) does not stop it:
// the run goes on to a complete output.
class IgnoredSignals : public Signals {};

TEST_P(IgnoredSignals, StayIgnoredAndTheRunCompletes)
{
    const int signal = GetParam();
    MidVideo run;
    // The signal's abbreviation is passed to start_tool, which starts the tool with that signal
    // ignored.
    ASSERT_NO_FATAL_FAILURE(start_mid_video(run, sigabbrev_np(signal)));
    ASSERT_EQ(kill(run.pid, signal), 0);
    const size_t rest = run.video.size() - run.fed;
    // The rest of the video follows the signal, and closing the writing end gives the tool end of
    // input.
    EXPECT_EQ(::write(run.feed, run.video.data() + run.fed, rest), static_cast<ssize_t>(rest));
    close(run.feed);
    // The wait comes after the close; otherwise the tool would block on the pipe and never finish.
    const tool_test::Finished end = finish_tool(run.pid);

    EXPECT_EQ(end.status, 0) << end.err;
    // An ignored signal must produce no message at all.
    EXPECT_EQ(end.err, "");
    // All 40 frames, written as 4:4:4.
    const std::vector<uint8_t> out = read_file(path("out.y4m"));
    const auto header_end = std::find(out.begin(), out.end(), '\n');
    ASSERT_NE(header_end, out.end());
    // Each 4:4:4 frame is the 6 bytes of FRAME\n plus three 64×64 planes of 4096 bytes, so 40 ×
    // 12294 = 491760 bytes follow the header.
    EXPECT_EQ(static_cast<size_t>(out.end() - header_end - 1), 40u * (6 + 64 * 64 * 3));
    EXPECT_EQ(folder(), (std::vector<std::string>{"in.y4m", "out.y4m"}));
}

// SIGKILL is absent here because it cannot be ignored.
INSTANTIATE_TEST_SUITE_P(Tool, IgnoredSignals, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto &info) {
                             // Test names take the signal's abbreviation, such as TERM.
                             return std::string(sigabbrev_np(info.param));
                         });

// Every signal, SIGKILL included, must leave nothing behind.
INSTANTIATE_TEST_SUITE_P(Tool, Signals, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL),
                         [](const auto &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// Where the file system refuses unnamed files the outputs are staged under
// names; a signal removes every one of them (a batch writes several at once).
TEST(NamedStaging, SignalRemovesTheStagedFiles)
{
    // A separate folder in the temporary directory, named by pid so concurrent runs do not
    // collide.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tessapint-staging-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> outputs = {"a.png", "b.png", "c.png"};
    for (const std::string &name : outputs)
        write_file((dir / name).string(), old_output);
    // The child stages the outputs and signals itself; the parent judges only what is left on disk
    // and how the child ended.
    const pid_t child = fork();
    if (child == 0) {
        start_like_the_tool();
        std::vector<std::unique_ptr<tessapint::OutputFile>> staged;
        for (const std::string &name : outputs) {
            staged.push_back(std::make_unique<tessapint::OutputFile>(
                (dir / name).string(), tessapint::OutputFile::Staging::named));
            staged.back()->write(std::string(1000, 'x'));
            // Exit code 99 marks a setup that did not stage by name, keeping it apart from the
            // status the test expects.
            if (staged.back()->unnamed())
                _exit(99);
        }
        const auto entries = std::distance(std::filesystem::directory_iterator(dir),
                                           std::filesystem::directory_iterator());
        // Each output plus its staged file beside it: three of each make six entries.
        if (entries != 2 * static_cast<long>(outputs.size()))
            _exit(99);
        // The handler is expected to clean up and exit; the sleep and exit code 98 are reached
        // only if it does not.
        kill(getpid(), SIGTERM);
        sleep(10);
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED must hold: the child exits with 128 + SIGTERM rather than dying of the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the three old outputs remain, and every staged file is gone.
    EXPECT_EQ(names, outputs);
    for (const std::string &name : outputs)
        EXPECT_EQ(read_file((dir / name).string()), old_output) << name;
    std::filesystem::remove_all(dir);
}

// Signals at the moments of staging and commit where a file has just been
// named or the output just replaced, sent from inside OutputFile through its
// test hook. A handled signal is held while a name is given and registered
// and the output replaced; once the output is in place the run succeeded.
// SIGUSR1 and SIGPIPE, which end a process by default, are handled alike.
// SIGKILL cannot be held: a new output is linked straight to its name, and
// only where an output already exists can a complete .tp-* remain.
tessapint::StagingMoment signal_moment;
// These are globals rather than captures because the hook is a captureless lambda; they are set
// before the fork so the child sees them.
int signal_to_send;

TEST(CommitSignals, HeldWhileNamingAndReplacingAndTruthfulAfter)
{
    using Moment = tessapint::StagingMoment;
    using Staging = tessapint::OutputFile::Staging;
    // status is the expected exit status, or 128 plus the killing signal. replaced says the output
    // holds the new bytes. For example, SIGTERM at the naming moment under named staging with an
    // existing output ends with 128 + SIGTERM and the old output kept. Under unnamed staging the
    // same signal is held, and the run exits 0 with the new output.
    const struct {
        Staging staging;
        bool output_exists;
        Moment moment;
        int signal;
        int status;
        bool replaced;
        bool staged_file_left;
    } cases[] = {
        {Staging::unnamed_where_possible, true, Moment::named, SIGTERM, 0, true, false},
        {Staging::unnamed_where_possible, false, Moment::named, SIGINT, 0, true, false},
        {Staging::unnamed_where_possible, true, Moment::replaced, SIGTERM, 0, true, false},
        {Staging::unnamed_where_possible, false, Moment::replaced, SIGHUP, 0, true, false},
        {Staging::named, true, Moment::named, SIGTERM, 128 + SIGTERM, false, false},
        {Staging::named, true, Moment::replaced, SIGQUIT, 0, true, false},
        {Staging::unnamed_where_possible, true, Moment::named, SIGUSR1, 0, true, false},
        {Staging::unnamed_where_possible, false, Moment::replaced, SIGPIPE, 0, true, false},
        {Staging::named, true, Moment::named, SIGPIPE, 128 + SIGPIPE, false, false},
        {Staging::named, false, Moment::named, SIGUSR1, 128 + SIGUSR1, false, false},
        {Staging::unnamed_where_possible, false, Moment::named, SIGKILL, 128 + SIGKILL, true,
         false},
        {Staging::unnamed_where_possible, true, Moment::replaced, SIGKILL, 128 + SIGKILL, true,
         false},
        // The one window left: a complete staged file beside the old output.
        {Staging::unnamed_where_possible, true, Moment::named, SIGKILL, 128 + SIGKILL, false,
         true},
    };
    const std::vector<uint8_t> new_output = {'n', 'e', 'w'};
    for (const auto &c : cases) {
        // A label for failure messages, such as "TERM once named, named staging, output exists".
        const std::string label = std::string(sigabbrev_np(c.signal)) +
                                  (c.moment == Moment::named ? " once named" : " once replaced") +
                                  (c.staging == Staging::named ? ", named staging" : "") +
                                  (c.output_exists ? ", output exists" : ", new output");
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("tessapint-commit-" + std::to_string(getpid()));
        // Cleared first, so leftovers from an earlier case cannot be mistaken for this one's.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string out_path = (dir / "out.png").string();
        if (c.output_exists)
            write_file(out_path, old_output);
        signal_moment = c.moment;
        signal_to_send = c.signal;
        const pid_t child = fork();
        if (child == 0) {
            start_like_the_tool();
            // The hook runs inside OutputFile at each staging moment, and only the chosen moment
            // sends the signal.
            tessapint::staging_moment_hook = [](Moment moment) {
                if (moment != signal_moment)
                    return;
                // To the process, as kill(1) sends it, and then given the
                // time to be taken before the run goes on.
                kill(getpid(), signal_to_send);
                sigset_t pending;
                // Polls up to 1000 times, 1 ms apart, until the signal is no longer pending. While
                // the signal is held it stays pending, so the loop runs out after about a second.
                // The 20 ms that follow give a handler time to act before OutputFile goes on.
                for (int tries = 0; tries < 1000; ++tries) {
                    sigpending(&pending);
                    if (!sigismember(&pending, signal_to_send))
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            };
            try {
                tessapint::OutputFile out(out_path, c.staging);
                // 99 marks a case that could not stage unnamed and 98 an exception; neither is
                // among the expected statuses.
                if (c.staging == Staging::unnamed_where_possible && !out.unnamed())
                    _exit(99);
                out.write(std::string(new_output.begin(), new_output.end()));
                out.commit();
            } catch (...) {
                _exit(98);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Normal exits and deaths by signal map onto one number, so one column of the table covers
        // both.
        const int ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(ended, c.status) << label;
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Sorted, a .tp- name comes before out.png, so a leftover staged file is the first of
        // exactly two entries.
        const bool left = names.size() == 2 && names[0].starts_with(".tp-");
        EXPECT_EQ(left, c.staged_file_left) << label;
        if (!c.staged_file_left) {
            // With no leftover, out.png exists if it did before or if it was replaced; a new
            // output that was never replaced leaves an empty folder.
            EXPECT_EQ(names, c.output_exists || c.replaced ? std::vector<std::string>{"out.png"}
                                                           : std::vector<std::string>{})
                << label;
        } else if (left) {
            // A leftover staged file must hold the complete new bytes.
            EXPECT_EQ(read_file((dir / names[0]).string()), new_output) << label;
        }
        if (c.replaced) {
            EXPECT_EQ(read_file(out_path), new_output) << label;
        } else if (c.output_exists) {
            EXPECT_EQ(read_file(out_path), old_output) << label;
        }
        std::filesystem::remove_all(dir);
    }
}

// Where the file system refuses O_TMPFILE, or the kernel does not know it,
// the output is staged under a name instead; other errors are errors.
int refusal_to_inject;

TEST(NamedStaging, UsedWhereUnnamedFilesAreRefused)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tessapint-fallback-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string out_path = (dir / "out.png").string();
    // A captureless hook stands in for the unnamed open and fails with the errno held in
    // refusal_to_inject.
    tessapint::open_unnamed_hook = [](const char *) {
        errno = refusal_to_inject;
        return -1;
    };
    // EOPNOTSUPP, EISDIR and EINVAL count as refusals and fall back to named staging. EACCES and
    // ENOSPC must surface as output_unwritable, quoting the error text.
    const struct {
        int error;
        bool staged_by_name;
    } cases[] = {{EOPNOTSUPP, true}, {EISDIR, true}, {EINVAL, true}, {EACCES, false},
                 {ENOSPC, false}};
    for (const auto &c : cases) {
        refusal_to_inject = c.error;
        // Each case starts from the old output.
        write_file(out_path, old_output);
        if (!c.staged_by_name) {
            try {
                tessapint::OutputFile out(out_path);
                ADD_FAILURE() << strerrorname_np(c.error) << " taken for a refusal";
            } catch (const tessapint::Failure &failure) {
                EXPECT_EQ(failure.kind(), tessapint::FailureKind::output_unwritable);
                EXPECT_NE(failure.message().find(std::strerror(c.error)), std::string::npos)
                    << failure.message();
            }
            continue;
        }
        {
            // Scoped so that the OutputFile is destroyed before the folder is checked.
            tessapint::OutputFile out(out_path);
            EXPECT_FALSE(out.unnamed());
            out.write(std::string("new"));
            const auto entries = std::distance(std::filesystem::directory_iterator(dir),
                                               std::filesystem::directory_iterator());
            // The output and its named staging file.
            EXPECT_EQ(entries, 2) << "a named staging file beside the output";
            out.commit();
        }
        EXPECT_EQ(read_file(out_path), (std::vector<uint8_t>{'n', 'e', 'w'}))
            << strerrorname_np(c.error);
        // After the commit the staged file has become the output, leaving one entry.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // Reset so that later tests open unnamed files the real way.
    tessapint::open_unnamed_hook = nullptr;
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// An input file that changes between its opening and its reading.

TEST(InputFile, ReadAsItIsWhenReadNotAsItWasWhenOpened)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tessapint-changing-" + std::to_string(getpid())))
                                 .string();
    // Six bytes when opened; each case rewrites the file before the read.
    const std::vector<uint8_t> opened = {'a', 'b', 'c', 'd', 'e', 'f'};
    const struct {
        const char *what;
        std::vector<uint8_t> when_read;
    } cases[] = {
        {"unchanged", opened},
        {"grown", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
        {"cut short", {'a', 'b'}},
        {"emptied", {}},
    };
    for (const auto &c : cases) {
        write_file(path, opened);
        const tessapint::Input input(path);
        // Input records the size seen at opening.
        ASSERT_EQ(input.size(), 6);
        write_file(path, c.when_read); // the same file, truncated and written again
        const tessapint::Bytes read = tessapint::read_regular_file(input);
        // The bytes read are those present at reading, not the six seen at opening: nine when
        // grown, two when cut short, none when emptied.
        EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), c.when_read) << c.what;
    }
    std::filesystem::remove(path);
}

TEST(InputFile, ReadErrorsAreReportedAsUnreadable)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    uint8_t byte;
    try {
        // A read at an offset on a pipe fails with ESPIPE, which must come back as an
        // input_unreadable Failure quoting the error text.
        tessapint::read_at(pipe_ends[0], &byte, 1, 0); // a pipe has no offsets
        ADD_FAILURE() << "read_at read a pipe at an offset";
    } catch (const tessapint::Failure &failure) {
        EXPECT_EQ(failure.kind(), tessapint::FailureKind::input_unreadable);
        EXPECT_NE(failure.message().find(std::strerror(ESPIPE)), std::string::npos)
            << failure.message();
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// ---------------------------------------------------------------------------
// Threads the system refuses.

TEST(OrderedPipeline, RunsWithTheThreadsItCouldStart)
{
    // Zero or one allowed thread cannot cover both the writer and a worker, so those runs must
    // fail; two or more must complete.
    const struct {
        int threads_allowed; // writer first, then workers
        bool completes;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    for (const auto &c : cases) {
        // Counts every attempt to start a thread, refused ones included.
        std::atomic<int> started = 0;
        tessapint::PipelineSteps steps;
        long long next = 0;
        std::vector<long long> written;
        // Each frame's single input byte is its index, so the written bytes show the order.
        steps.read = [&](tessapint::FrameBuffers &frame) {
            frame.input.assign(1, static_cast<uint8_t>(frame.index));
            // True for the first 50 calls and false on the 51st, which ends the input at 50
            // frames.
            return next++ < 50;
        };
        steps.work = [](tessapint::FrameBuffers &frame) { frame.output = frame.input; };
        steps.write = [&](const tessapint::FrameBuffers &frame) {
            written.push_back(frame.output[0]);
        };
        const tessapint::ThreadStarter start_thread = [&](std::function<void()> f) {
            // The first threads_allowed calls start real threads; later calls throw the error
            // std::thread throws when the system refuses a thread.
            if (started++ >= c.threads_allowed)
                throw std::system_error(EAGAIN, std::generic_category());
            return std::thread(std::move(f));
        };
        if (c.completes) {
            EXPECT_NO_THROW(tessapint::run_ordered(8, 16, steps, start_thread));
            // All 50 frames, in index order, even with fewer threads than were asked for.
            ASSERT_EQ(written.size(), 50u) << c.threads_allowed;
            for (size_t i = 0; i < written.size(); ++i)
                EXPECT_EQ(written[i], static_cast<long long>(i));
        } else {
            try {
                tessapint::run_ordered(8, 16, steps, start_thread);
                ADD_FAILURE() << "ran without threads: " << c.threads_allowed;
            } catch (const tessapint::Failure &failure) {
                EXPECT_EQ(failure.kind(), tessapint::FailureKind::out_of_resources);
                // The refusal is reported as an out_of_resources Failure, not passed on as the
                // std::system_error.
                EXPECT_NE(failure.message().find("cannot start a thread"), std::string::npos);
            }
        }
    }
}

// Of the frames whose reading or work fails, the first in order is the one
// reported, and every frame before it is written, however the workers race:
// a later frame fails at once while an earlier one takes its time to fail.
TEST(OrderedPipeline, ReportsTheFirstFailedFrameInOrder)
{
    // Only the first frame listed sleeps 50 ms before throwing, so a later failure happens earlier
    // in time. With {3, 7}, frame 7 fails at once while frame 3 is still sleeping, yet frame 3 is
    // reported and frames 0 to 2 are written.
    const struct {
        std::vector<long long> work_fails; // the first of them slow to fail
        long long read_fails;              // -1: reading never fails
        long long reported;
    } cases[] = {
        {{3, 7}, -1, 3},
        {{5}, 12, 5},
        {{20}, 4, 4},
        {{}, 9, 9},
    };
    // With work failing at 20 and reading failing at 4, the read failure comes first in frame
    // order, so frame 4 is reported.
    for (const auto &c : cases) {
        // One job and eight, so the result cannot depend on how many workers race.
        for (int jobs : {1, 8}) {
            tessapint::PipelineSteps steps;
            std::vector<long long> written;
            steps.read = [&](tessapint::FrameBuffers &frame) {
                if (frame.index == c.read_fails)
                    throw std::runtime_error("read " + std::to_string(frame.index));
                frame.input.assign(1, static_cast<uint8_t>(frame.index));
                // Frames 0 to 39 are input and frame 40 ends it, so every failing index in the
                // table lies within the input.
                return frame.index < 40;
            };
            steps.work = [&](tessapint::FrameBuffers &frame) {
                const auto fails = std::find(c.work_fails.begin(), c.work_fails.end(), frame.index);
                // Only the first listed failure is slowed.
                if (fails == c.work_fails.begin() && fails != c.work_fails.end())
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (fails != c.work_fails.end())
                    throw std::runtime_error("work " + std::to_string(frame.index));
                frame.output = frame.input;
            };
            steps.write = [&](const tessapint::FrameBuffers &frame) {
                written.push_back(frame.output[0]);
            };
            std::string reported;
            try {
                tessapint::run_ordered(jobs, 2 * jobs, steps);
            } catch (const std::runtime_error &error) {
                reported = error.what();
            }
            const std::string context = "case reported " + std::to_string(c.reported) + ", jobs " +
                                        std::to_string(jobs);
            // Both "read N" and "work N" end with a space and the index, so either kind of failure
            // matches.
            EXPECT_TRUE(reported.ends_with(" " + std::to_string(c.reported))) << context << ": " << reported;
            // Exactly the frames before the reported one are written, each in order.
            ASSERT_EQ(written.size(), static_cast<size_t>(c.reported)) << context;
            for (size_t i = 0; i < written.size(); ++i)
                EXPECT_EQ(written[i], static_cast<long long>(i)) << context;
        }
    }
}

// The quota behind the default job count, read from a fake cgroup tree:
// v2's cpu.max and v1's cfs files, on the process's own group or above it,
// rounded up to whole CPUs, the smallest winning.
TEST(UsableCpus, CgroupQuotaFromV1AndV2Trees)
{
    // A fake tree under the temporary directory: a membership file in the form of
    // /proc/self/cgroup and a tree laid out like the cgroup mount.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("tessapint-cgroup-" + std::to_string(getpid()));
    auto put = [&](const std::filesystem::path &file, const std::string &text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    // For v2 the limit is quota over period rounded up: 150000/100000 = 1.5 gives 2, and
    // 50000/100000 = 0.5 gives 1. max means no limit, and 0 means none was found. Along the path
    // the smallest limit wins, so a/b at 4 and a at 3 give 3.
    const struct {
        const char *membership;
        std::vector<std::pair<const char *, const char *>> files;
        int cpus;
    } cases[] = {
        {"0::/user.slice/app\n", {{"user.slice/app/cpu.max", "200000 100000\n"}}, 2},
        {"0::/user.slice/app\n", {{"user.slice/app/cpu.max", "150000 100000\n"}}, 2},
        {"0::/user.slice/app\n", {{"user.slice/app/cpu.max", "50000 100000\n"}}, 1},
        {"0::/user.slice/app\n", {{"user.slice/app/cpu.max", "max 100000\n"}}, 0},
        {"0::/a/b\n",
         {{"a/b/cpu.max", "max 100000\n"}, {"a/cpu.max", "300000 100000\n"}, {"cpu.max", "max 1\n"}},
         3},
        {"0::/a/b\n", {{"a/b/cpu.max", "400000 100000\n"}, {"a/cpu.max", "300000 100000\n"}}, 3},
        {"4:cpu,cpuacct:/docker/x\n2:memory:/docker/x\n",
         {{"cpu/docker/x/cpu.cfs_quota_us", "250000\n"}, {"cpu/docker/x/cpu.cfs_period_us", "100000\n"}},
         3},
        {"4:cpuacct,cpu:/docker/x\n",
         {{"cpu/docker/x/cpu.cfs_quota_us", "-1\n"}, {"cpu/docker/x/cpu.cfs_period_us", "100000\n"},
          {"cpu/docker/cpu.cfs_quota_us", "100000\n"}, {"cpu/docker/cpu.cfs_period_us", "100000\n"}},
         1},
        // A v1 line for another controller names no CPU quota.
        {"2:memory:/docker/x\n",
         {{"cpu/docker/x/cpu.cfs_quota_us", "100000\n"}, {"cpu/docker/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"", {}, 0},
    };
    // v1 divides cpu.cfs_quota_us by cpu.cfs_period_us under the cpu hierarchy, whichever order
    // cpu and cpuacct are listed in. 250000/100000 = 2.5 gives 3, and a quota of -1 leaves the
    // parent's 100000/100000 = 1 in force.
    for (const auto &c : cases) {
        // Each case starts from an empty tree.
        std::filesystem::remove_all(root);
        put(root / "membership", c.membership);
        for (const auto &[file, text] : c.files)
            put(root / "tree" / file, text);
        // The message shows the membership and the first file's contents, to tell the cases apart.
        EXPECT_EQ(tessapint::cgroup_cpu_limit(root / "membership", root / "tree"), c.cpus)
            << c.membership << (c.files.empty() ? "" : c.files[0].second);
    }
    std::filesystem::remove_all(root);
}

TEST(UsableCpus, FollowsTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // The number of CPUs this process may run on now.
    const int allowed = CPU_COUNT(&all);
    EXPECT_GE(tessapint::usable_cpus(), 1);
    EXPECT_LE(tessapint::usable_cpus(), allowed);
    // Down to the first two CPUs this process may use, then one.
    for (int keep : {2, 1}) {
        if (keep > allowed)
            continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        // Keeps the lowest-numbered keep CPUs of the current mask, which need not be CPUs 0 and 1.
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++kept;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        const int usable = tessapint::usable_cpus();
        // usable_cpus may report fewer than keep, but never fewer than one.
        EXPECT_TRUE(usable >= 1 && usable <= keep) << usable << " with " << keep << " allowed";
        // Restores the full mask for the next step and for later tests.
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
}

class ToolFaults : public tool_test::ToolTest {};

#ifndef TESSAPINT_SANITIZED // the sanitizers reserve more address space than any such limit
TEST_F(ToolFaults, ManyJobsUnderAnAddressSpaceLimit)
{
    write_file(path("in.y4m"), noisy_y4m(20));
    // A one-job run makes the reference output to compare with.
    ASSERT_EQ(tool("--jobs 1 in.y4m reference.y4m").status, 0);
    write_file(path("out.y4m"), old_output);
    // ulimit -v caps the shell's address space at 700000 KiB, and the tool inherits the cap.
    const tool_test::RunResult run = shell(std::string("ulimit -v 700000; '") + TESSAPINT_TOOL +
                                           "' --jobs 256 in.y4m out.y4m");
    // Either it ran with the threads it got, or it says in one line that it
    // could not; never an abort.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Text containing "terminate" would come from an uncaught exception ending the process.
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    // A run that succeeds must match the one-job output byte for byte; a run that fails must leave
    // the old output.
    if (run.status == 0)
        EXPECT_EQ(read_file(path("out.y4m")), read_file(path("reference.y4m")));
    else
        EXPECT_EQ(read_file(path("out.y4m")), old_output);
    // No staged file remains either way.
    EXPECT_EQ(folder(), (std::vector<std::string>{"in.y4m", "out.y4m", "reference.y4m"}));
}
#endif

// ---------------------------------------------------------------------------
// Output paths.

TEST_F(ToolFaults, LongestLegalOutputName)
{
    write_file(path("in.png"), tessapint::write_png(sample_image(8, 6, false)));
    const std::string name = std::string(251, 'n') + ".png"; // 255 bytes
    const tool_test::RunResult run = tool("in.png " + name);
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the input and the new output: no staging file is left beside it.
    EXPECT_EQ(folder(), (std::vector<std::string>{"in.png", name}));
}

TEST_F(ToolFaults, SymbolicLinksAreWrittenThroughOrRefused)
{
    write_file(path("in.png"), tessapint::write_png(sample_image(8, 6, false)));
    std::filesystem::create_directory(path("sub"));
    // A dangling link, and a chain ending in one, name the file to create.
    std::filesystem::create_symlink("made.png", path("dangling.png"));
    // sub/chain1.png points to chain2.png in the folder, which points to sub/made_by_chain.png:
    // two links that end where nothing exists yet.
    std::filesystem::create_symlink("../chain2.png", path("sub/chain1.png"));
    std::filesystem::create_symlink("sub/made_by_chain.png", path("chain2.png"));
    // Writing through each link must create the file at its end and leave the link itself a link.
    for (const char *link : {"dangling.png", "sub/chain1.png"}) {
        const tool_test::RunResult run = tool(std::string("in.png ") + link);
        EXPECT_EQ(run.status, 0) << link << ": " << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link << " was replaced";
    }
    // The files at the links' ends hold the PNG output.
    EXPECT_TRUE(tessapint::looks_like_png(read_file(path("made.png"))));
    EXPECT_TRUE(tessapint::looks_like_png(read_file(path("sub/made_by_chain.png"))));

    // A loop has no file at its end.
    std::filesystem::create_symlink("loop_b.png", path("loop_a.png"));
    std::filesystem::create_symlink("loop_a.png", path("loop_b.png"));
    // Each loop link points to the other, so resolution never reaches a file. The tool must fail
    // with status 1 and the loop message, leaving both links in place.
    const tool_test::RunResult loop = tool("in.png loop_a.png");
    EXPECT_EQ(loop.status, 1);
    EXPECT_NE(loop.err.find("loop of symbolic links"), std::string::npos) << loop.err;
    EXPECT_TRUE(std::filesystem::is_symlink(path("loop_a.png")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("loop_b.png")));
}

// ---------------------------------------------------------------------------
// Messages: one line each, every non-printable byte quoted.

TEST(Printable, QuotesWhatATerminalWouldAct)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"esc \x1b[31m", "esc \\x1b[31m"},
        {std::string("nul \0 here", 10), "nul \\x00 here"},
        {"new\nline\r", "new\\x0aline\\x0d"},
        {"del \x7f", "del \\x7f"},
        {"\xc3\xbcnic\xc3\xb8" "de \xe8\xbb\xbd", "\xc3\xbcnic\xc3\xb8" "de \xe8\xbb\xbd"}, // UTF-8 stays
        {"bad \xff utf8 \xc3", "bad \\xff utf8 \\xc3"},
        {"c1 \xc2\x9b", "c1 \\xc2\\x9b"}, // U+009B, a CSI on some terminals
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tessapint::printable(c.in), c.out) << c.out;
}

TEST_F(ToolFaults, FileNamesWithControlCharactersStayOnOneLine)
{
    // The shell's printf puts a real newline and an ESC byte into the input name.
    const tool_test::RunResult run = tool("\"$(printf 'no\\nsuch\\033.png')\" out.png");
    EXPECT_EQ(run.status, 1);
    // Both bytes appear quoted in hex, so the message stays on one line.
    EXPECT_NE(run.err.find("no\\x0asuch\\x1b.png"), std::string::npos) << run.err;
    EXPECT_FALSE(has_control_bytes(run.err)) << run.err;
}

TEST_F(ToolFaults, ShortHelpAndVersionOptions)
{
    // Standard output is redirected to help.txt in the test folder.
    const tool_test::RunResult help = tool("-h > help.txt");
    EXPECT_EQ(help.status, 0) << help.err;
    const std::vector<uint8_t> text = read_file(path("help.txt"));
    EXPECT_NE(std::string(text.begin(), text.end()).find("Usage: tessapint"), std::string::npos);
    EXPECT_EQ(tool("-V > version.txt").status, 0);
    const std::vector<uint8_t> version = read_file(path("version.txt"));
    EXPECT_TRUE(std::string(version.begin(), version.end()).starts_with("tessapint "));
}

// ---------------------------------------------------------------------------
// The folder of bad inputs: each fails cleanly, with one line that says what
// is wrong, and leaves the old output as it was.

TEST_F(ToolFaults, EveryBadInputFailsCleanly)
{
    // A macro naming the folder of bad inputs.
    const std::string folder_path = TESSAPINT_BAD_INPUTS;
    const struct {
        const char *file, *message;
    } cases[] = {
        {"truncated_in_image_data.png", "truncated PNG"},
        {"truncated_after_last_idat.png", "truncated PNG"},
        {"bad_crc_in_image_data.png", "corrupt PNG data"},
        {"bad_crc_on_last_idat.png", "corrupt PNG data"},
        {"bad_crc_on_iend.png", "corrupt PNG data"},
        {"header_only_8192x4096_rgba16.png", "truncated PNG: 33 bytes cannot hold a 8192x4096"},
        {"declares_100000x100000.png", "PNG image is 100000x100000, over the limit"},
        {"not_an_image.txt", "not a picture or video this tool reads (it reads PNG, JPEG"},
        {"empty", "not a picture or video this tool reads (it reads PNG, JPEG"},
        {"truncated_in_scan.jpg", "truncated_in_scan.jpg: truncated JPEG"},
        {"garbled_scan.jpg", "garbled_scan.jpg: corrupt JPEG data: bad Huffman code"},
        {"declares_65520x65520.jpg", "declares_65520x65520.jpg: JPEG image is 65520x65520, over the limit"},
        {"cut_before_moov.mp4", "damaged or truncated QuickTime / MOV file"},
        {"truncated_in_frames.mp4", "truncated_in_frames.mp4: truncated video"},
        {"short_third_frame.y4m", "frame 3 is truncated"},
        {"second_frame_without_frame_line.y4m", "frame 2 does not start with FRAME"},
        {"w20000.y4m", "Y4M frame is 20000x100, over the limit"},
        {"16000x16000_pixels.y4m", "Y4M frame is 16000x16000, over the limit"},
        {"interlaced.y4m", "interlaced"},
        {"ten_bit.y4m", "more than 8 bits"},
        {"unknown_colour_space.y4m", "unsupported colour space Cfoo"},
        {"no_width.y4m", "lacks the frame width or height"},
        {"escape_in_tag.y4m", "unknown header tag 'Z\\x1b[31mred\\x1b[0m'"},
        {"nul_in_tag.y4m", "unknown header tag 'Zab\\x00cd'"},
    };
    // The sanitizers' shadow memory alone takes some 50 MiB more of the
    // process that loads FFmpeg's libraries.
#ifdef TESSAPINT_SANITIZED
    const long rss_limit_kib = 160 * 1024;
#else
    // The peak resident size allowed for any single bad input.
    const long rss_limit_kib = 100 * 1024;
#endif
    std::set<std::string> listed;
    for (const auto &c : cases) {
        listed.insert(c.file);
        const std::string name = c.file;
        // The output takes an extension by kind of input: Y4M to Y4M, MP4 to GIF, everything else
        // to PNG.
        const std::string out = name.ends_with(".y4m")   ? "out.y4m"
                                : name.ends_with(".mp4") ? "out.gif"
                                                         : "out.png";
        write_file(path(out), old_output);
        // start_tool and finish_tool are used rather than tool, so that the peak resident size is
        // known.
        const pid_t pid = start_tool({folder_path + "/" + c.file, path(out)});
        const tool_test::Finished run = finish_tool(pid);
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("tessapint: ")) << c.file;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.file << ": " << run.err;
        EXPECT_FALSE(has_control_bytes(run.err)) << c.file;
        // No input allocates far beyond its size before it fails.
        EXPECT_LT(run.max_rss_kib, rss_limit_kib) << c.file;
        // Each failure leaves the old output as it was and nothing else in the folder.
        EXPECT_EQ(read_file(path(out)), old_output) << c.file;
        EXPECT_EQ(folder(), std::vector<std::string>{out}) << c.file;
        // Removed so the next case's folder check sees only its own output.
        std::filesystem::remove(path(out));
    }
    // Every file in the folder must have an expected message above, so no bad input goes untested.
    for (const auto &entry : std::filesystem::directory_iterator(folder_path))
        EXPECT_TRUE(listed.count(entry.path().filename().string()))
            << entry.path() << " has no expected message here";
}

} // namespace
