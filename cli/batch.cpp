#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "formats/failure.h"

namespace tessapint {

std::vector<std::string> output_stems(const std::vector<std::string> &inputs,
                                      const std::string &folder)
{
    std::vector<std::string> names, stems;
    std::map<std::string, int> uses;
    for (const std::string &input : inputs) {
        const std::filesystem::path path(input);
        names.push_back(path.filename().string());
        ++uses[path.stem().string()];
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string stem = std::filesystem::path(inputs[i]).stem().string();
        const std::string name = uses[stem] > 1 ? names[i] : stem;
        stems.push_back((std::filesystem::path(folder) / name).string());
    }
    return stems;
}

int run_batch(const Batch &batch)
{
    for (const std::string &input : batch.inputs)
        if (input == "-")
            throw Failure(FailureKind::usage, "standard input cannot be one of the inputs of -o");
    std::error_code error;
    std::filesystem::create_directories(batch.folder, error);
    if (!std::filesystem::is_directory(batch.folder))
        throw Failure(FailureKind::output_unwritable, "cannot make the output folder " +
                                                          batch.folder +
                                                          (error ? ": " + error.message() : ""));

    const std::vector<std::string> stems = output_stems(batch.inputs, batch.folder);
    const long long total = static_cast<long long>(batch.inputs.size());
    const bool progress_shown = !batch.quiet && ::isatty(STDERR_FILENO);
    std::mutex mutex;
    std::atomic<long long> next{0};
    long long done = 0, failed = 0, kept = 0;

    // One line for each failure or kept file; the progress line, on a
    // terminal, is drawn again under it.
    auto report = [&](const std::string &line, bool failure) {
        std::lock_guard lock(mutex);
        ++done;
        failed += failure;
        kept += !failure && !line.empty();
        if (!line.empty() && (failure || !batch.quiet))
            std::fprintf(stderr, "%stessapint: %s\n", progress_shown ? "\r\033[K" : "",
                         printable(line).c_str());
        if (progress_shown)
            std::fprintf(stderr, "\rtessapint: %lld/%lld files, %lld failed ", done, total,
                         failed);
        std::fflush(stderr);
    };
    auto worker = [&] {
        for (long long i; (i = next++) < total;) {
            const std::string &input = batch.inputs[static_cast<size_t>(i)];
            try {
                batch.convert(input, stems[static_cast<size_t>(i)]);
                report("", false);
            } catch (const Failure &failure) {
                report(failure.message(), true);
            } catch (const KeptExisting &existing) {
                report(std::string(existing.what()) + " exists; left as it is (--no-clobber)",
                       false);
            } catch (const std::bad_alloc &) {
                report(input + ": out of memory", true);
            }
        }
    };
    const int threads = static_cast<int>(std::min<long long>(std::max(1, batch.jobs), total));
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error &) {
            break; // go on with the threads that started
        }
    }
    worker();
    for (std::thread &thread : workers)
        thread.join();

    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    if (!batch.quiet || failed > 0) {
        std::string summary = std::to_string(total - failed - kept) + " of " +
                              std::to_string(total) + " files dithered into " + batch.folder;
        if (kept > 0)
            summary += ", " + std::to_string(kept) + " left as they were (--no-clobber)";
        if (failed > 0)
            summary += ", " + std::to_string(failed) + " failed";
        std::fprintf(stderr, "tessapint: %s\n", printable(summary).c_str());
    }
    return failed > 0 ? 1 : 0;
}

} // namespace tessapint
