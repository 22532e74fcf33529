/*
 * Converts many inputs into one folder on a pool of threads. It checks the inputs, makes the
 * folder, and has plan_outputs give each input its output stem or a refusal, all before any
 * conversion starts. Workers claim input indices from one shared atomic counter, so each input is
 * taken once, and the calling thread is one of the workers. Every outcome goes through the report
 * lambda, which holds the mutex while it counts and prints, so counts stay exact and lines on
 * stderr never interleave. After every worker is joined, the summary and the exit status come from
 * those counts.
 */
#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/output_plan.h"
#include "formats/output_file.h"

namespace tessapint {

// The failure's kind is kept, so only the message changes; "-" is named as standard input.
Failure about_input(const std::string &input, const Failure &failure)
{
    return Failure(failure.kind(),
                   (input == "-" ? "standard input" : input) + ": " + failure.message());
}

int run_batch(const Batch &batch)
{
    // Each file committed is one of many: the run must stay stoppable.
    keep_signals_held_after_commit(false);
    // This usage error is thrown before the folder is made or any file is touched.
    for (const std::string &input : batch.inputs)
        if (input == "-")
            throw Failure(FailureKind::usage, "standard input cannot be one of the inputs of -o");
    std::error_code made, looked;
    // The making's result is not trusted alone: the folder must be a directory afterwards, whether
    // just made or already there. The error shown is the making's when it failed, else the
    // lookup's, else none.
    std::filesystem::create_directories(batch.folder, made);
    if (!std::filesystem::is_directory(batch.folder, looked)) {
        const std::error_code &error = made ? made : looked;
        throw Failure(FailureKind::output_unwritable, "cannot make the output folder " +
                                                          batch.folder +
                                                          (error ? ": " + error.message() : ""));
    }

    // The plan is indexed like batch.inputs, so worker i reads plan[i] without locking.
    const std::vector<PlannedOutput> plan =
        plan_outputs(batch.inputs, batch.folder, batch.extensions);
    const long long total = static_cast<long long>(batch.inputs.size());
    // The progress line is drawn only when stderr is a terminal and --quiet is not set.
    const bool progress_shown = !batch.quiet && ::isatty(STDERR_FILENO);
    std::mutex mutex;
    std::atomic<long long> next{0};
    // All three counts are changed under the mutex only; files converted are total - failed -
    // kept.
    long long done = 0, failed = 0, kept = 0;

    // One line for each failure or kept file; the progress line, on a
    // terminal, is drawn again under it.
    auto report = [&](const std::string &line, bool failure) {
        std::lock_guard lock(mutex);
        ++done;
        failed += failure;
        // A success carrying a line is only the --no-clobber case, because a plain conversion
        // reports "".
        kept += !failure && !line.empty();
        // Failures are printed even with --quiet; kept files are printed only without it.
        if (!line.empty() && (failure || !batch.quiet))
            std::fprintf(stderr, "%stessapint: %s\n", progress_shown ? "\r\033[K" : "",
                         printable(line).c_str());
        if (progress_shown)
            std::fprintf(stderr, "\rtessapint: %lld/%lld files, %lld failed ", done, total,
                         failed);
        std::fflush(stderr);
    };
    auto worker = [&] {
        // next++ is an atomic fetch-and-add, so no two threads get the same index. For example,
        // with 3 inputs and 2 threads, indices 0, 1 and 2 are handed out, and the draws of 3 and 4
        // end both loops.
        for (long long i; (i = next++) < total;) {
            const std::string &input = batch.inputs[static_cast<size_t>(i)];
            const PlannedOutput &planned = plan[static_cast<size_t>(i)];
            // Every failure of a file is told here, after the file's name.
            try {
                // A refusal is thrown so that it is reported through the same Failure path as a
                // conversion's own failure.
                if (planned.refusal)
                    throw *planned.refusal;
                batch.convert(input, planned.stem);
                report("", false);
            } catch (const Failure &failure) {
                report(about_input(input, failure).message(), true);
            } catch (const KeptExisting &existing) {
                report(std::string(existing.what()) + " exists; left as it is (--no-clobber)",
                       false);
            } catch (const std::bad_alloc &) {
                report(about_input(input, Failure(FailureKind::out_of_resources, "out of memory"))
                           .message(),
                       true);
            }
        }
    };
    // The thread count is no more than the inputs. For example, --jobs 8 with 3 inputs gives 3
    // threads. With no inputs it is 0: no thread starts, and worker() returns at once.
    const int threads = static_cast<int>(std::min<long long>(std::max(1, batch.jobs), total));
    std::vector<std::thread> workers;
    // The count starts at 1 because the calling thread is the first worker.
    for (int t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error &) {
            break; // go on with the threads that started
        }
    }
    // The calling thread works too, and then waits for the others.
    worker();
    for (std::thread &thread : workers)
        thread.join();

    // The last progress line is cleared before the summary.
    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    // The summary is printed unless --quiet is set and nothing failed.
    if (!batch.quiet || failed > 0) {
        std::string summary = std::to_string(total - failed - kept) + " of " +
                              std::to_string(total) + " files dithered into " + batch.folder;
        if (kept > 0)
            summary += ", " + std::to_string(kept) + " left as they were (--no-clobber)";
        if (failed > 0)
            summary += ", " + std::to_string(failed) + " failed";
        std::fprintf(stderr, "tessapint: %s\n", printable(summary).c_str());
    }
    // A kept file counts as a success.
    return failed > 0 ? 1 : 0;
}

} // namespace tessapint
