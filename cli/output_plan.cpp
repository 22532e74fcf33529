/*
 * Plans the outputs of a batch written to a folder. Each input gets an output stem there, and
 * every stem plus extension is checked before anything is written. output_stems picks the stems.
 * plan_outputs compares each candidate output against the inputs and against the outputs already
 * planned, using file identity where identify finds an existing file and resolved paths otherwise.
 * A refused input gets a reason of its own instead of stopping the whole batch.
 */
#include "cli/output_plan.h"

#include <filesystem>
#include <map>

namespace tessapint {

namespace {

// A path with its links and dot-dots resolved as far as it exists; the rest
// as written.
std::string resolved(const std::string &path)
{
    std::error_code error;
    // If weakly_canonical fails, the path is made absolute and tidied lexically instead, so
    // "a/../b.png" becomes b.png under the current directory.
    std::filesystem::path result = std::filesystem::weakly_canonical(path, error);
    if (error)
        result = std::filesystem::absolute(path, error).lexically_normal();
    // error now reflects the call to absolute; only when that call fails as well is the path kept
    // as written.
    return error ? path : result.string();
}

// Existing files are compared by identity, the others by resolved path.
struct Places {
    std::map<FileId, size_t> files;
    std::map<std::string, size_t> paths;

    void add(const std::string &path, const std::optional<FileId> &id, size_t index)
    {
        // emplace keeps the first index stored for a key, so an input given twice is found as its
        // first occurrence.
        if (id)
            files.emplace(*id, index);
        else
            paths.emplace(resolved(path), index);
    }
    std::optional<size_t> find(const std::string &path, const std::optional<FileId> &id) const
    {
        if (id) {
            const auto found = files.find(*id);
            return found == files.end() ? std::nullopt : std::optional(found->second);
        }
        const auto found = paths.find(resolved(path));
        return found == paths.end() ? std::nullopt : std::optional(found->second);
    }
};

} // namespace

std::vector<std::string> output_stems(const std::vector<std::string> &inputs,
                                      const std::string &folder)
{
    std::vector<std::string> names, stems;
    std::map<std::string, int> uses;
    for (const std::string &input : inputs) {
        const std::filesystem::path path(input);
        names.push_back(path.filename().string());
        // Counts how many inputs share each stem.
        ++uses[path.stem().string()];
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string stem = std::filesystem::path(inputs[i]).stem().string();
        // A shared stem falls back to the full file name. "a/x.png" and "b/x.gif" get the stems
        // "DIR/x.png" and "DIR/x.gif", hence outputs such as "DIR/x.png.png". "a/x.png" and
        // "b/x.png" still collide, and plan_outputs refuses the second.
        const std::string name = uses[stem] > 1 ? names[i] : stem;
        stems.push_back((std::filesystem::path(folder) / name).string());
    }
    return stems;
}

std::vector<PlannedOutput>
plan_outputs(const std::vector<std::string> &inputs, const std::string &folder,
             const std::vector<std::string> &extensions,
             const std::function<std::optional<FileId>(const std::string &)> &identify)
{
    const std::vector<std::string> stems = output_stems(inputs, folder);
    Places input_places, output_places;
    for (size_t i = 0; i < inputs.size(); ++i)
        input_places.add(inputs[i], identify(inputs[i]), i);

    std::vector<PlannedOutput> plan;
    for (size_t i = 0; i < inputs.size(); ++i) {
        PlannedOutput planned{stems[i], std::nullopt};
        std::optional<size_t> shared_with;
        std::string shared; // the outputs shared, "out/a.png or .gif"
        for (const std::string &extension : extensions) {
            const std::string output = stems[i] + "." + extension;
            const std::optional<FileId> id = identify(output);
            // Writing over any input, this one or another, is checked first, and a match ends the
            // search.
            if (const std::optional<size_t> input = input_places.find(output, id)) {
                planned.refusal.emplace(FailureKind::output_is_input,
                                        "output " + output + " is " +
                                            (*input == i ? "the input file"
                                                         : "the input " + inputs[*input]) +
                                            "; refusing to overwrite it");
                break;
            }
            if (const std::optional<size_t> earlier = output_places.find(output, id)) {
                shared_with = earlier;
                // Collects the clashing outputs for the message: "out/a.png", then " or .gif" for
                // each further one.
                shared += shared.empty() ? output : " or ." + extension;
            }
        }
        if (!planned.refusal && shared_with) {
            planned.refusal.emplace(FailureKind::output_shared,
                                    "would have the same output as " + inputs[*shared_with] +
                                        ": " + shared);
        }
        // Only accepted inputs claim outputs, so one refused input does not lead to refusals of
        // later inputs.
        if (!planned.refusal) {
            for (const std::string &extension : extensions) {
                const std::string output = stems[i] + "." + extension;
                output_places.add(output, identify(output), i);
            }
        }
        plan.push_back(std::move(planned));
    }
    return plan;
}

bool output_exists(const std::string &path)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    // A failure to check, such as a permission error, becomes an output_unwritable Failure rather
    // than an answer of false.
    if (error)
        throw Failure(FailureKind::output_unwritable,
                      "cannot write " + path + ": " + error.message());
    return exists;
}

} // namespace tessapint
