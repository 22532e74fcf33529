// The plan of a batch's outputs, with files told apart by a table of
// identities instead of the disk's: the cases a scratch folder cannot make,
// such as one inode number on two devices.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/output_plan.h"

namespace {

using tessapint::FileId;

// One batch to plan: the inputs, the output extensions, the paths that stand for the disk with
// their identities, and the refusal expected for each input, in input order.
struct Case {
    const char *about;
    std::vector<std::string> inputs;
    std::vector<std::string> extensions;
    // The cases suggest each identity pairs a device with an inode: {1, 7} and {2, 7} share inode
    // 7 on two devices and count as different files.
    std::map<std::string, FileId> files; // the paths that exist; none else does
    std::vector<std::string> refusals;   // for each input, "" when it goes ahead
};

TEST(OutputPlan, RefusesOnlyTheSameFile)
{
    // When inputs collide, the first goes ahead and each later one is refused by naming it, as
    // both later inputs in the two-folders case name d1/a.jpg.
    const Case cases[] = {
        {"an inode number alone is not a file: this one is on another device",
         {"a.jpg"}, {"png"}, {{"a.jpg", {1, 7}}, {"out/a.png", {2, 7}}}, {""}},
        {"same device and inode: the input itself",
         {"a.jpg"}, {"png"}, {{"a.jpg", {1, 7}}, {"out/a.png", {1, 7}}},
         {"output out/a.png is the input file; refusing to overwrite it"}},
        {"another input of the batch",
         {"a.jpg", "b.jpg"}, {"png", "gif"},
         {{"a.jpg", {1, 7}}, {"b.jpg", {1, 8}}, {"out/a.gif", {1, 8}}},
         {"output out/a.gif is the input b.jpg; refusing to overwrite it", ""}},
        {"two names that reach one file",
         {"x.jpg", "y.jpg"}, {"png"}, {{"out/x.png", {3, 1}}, {"out/y.png", {3, 1}}},
         {"", "would have the same output as x.jpg: out/y.png"}},
        {"two files with one inode number on two devices",
         {"x.jpg", "y.jpg"}, {"png"}, {{"out/x.png", {3, 1}}, {"out/y.png", {4, 1}}}, {"", ""}},
        {"one name from two folders, and the same input twice",
         {"d1/a.jpg", "d2/a.jpg", "d1/a.jpg"}, {"png", "gif"}, {},
         {"", "would have the same output as d1/a.jpg: out/a.jpg.png or .gif",
          "would have the same output as d1/a.jpg: out/a.jpg.png or .gif"}},
        {"a name kept apart by its extension",
         {"a.jpg", "a.png"}, {"png"}, {}, {"", ""}},
        {"an input not there yet is compared by its resolved path",
         {"c.jpg", "out/../out/c.jpg.png"}, {"png"}, {},
         {"", "output out/c.jpg.png is the input file; refusing to overwrite it"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.about);
        // identify answers for the disk: a path listed in files gives its identity and any other
        // gives nullopt, so unlisted paths can only be compared by name, as out/../out/c.jpg.png
        // is.
        const auto identify = [&](const std::string &path) -> std::optional<FileId> {
            const auto found = c.files.find(path);
            return found == c.files.end() ? std::nullopt : std::optional(found->second);
        };
        const std::vector<tessapint::PlannedOutput> plan =
            tessapint::plan_outputs(c.inputs, "out", c.extensions, identify);
        // The plan has one entry per input, repeats included, in input order; the index below
        // relies on this.
        ASSERT_EQ(plan.size(), c.inputs.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            SCOPED_TRACE(c.inputs[i]);
            // An entry with no refusal compares as "", so each expected refusal must match the
            // message exactly, not merely appear in it.
            EXPECT_EQ(plan[i].refusal ? plan[i].refusal->message() : "", c.refusals[i]);
        }
    }
}

} // namespace
