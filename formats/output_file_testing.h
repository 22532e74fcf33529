// For tests only: where a test reaches into the staging of output files.
// The tool leaves both unset.
#pragma once

namespace tessapint {

// Called at each moment of staging and commit where a signal matters, so
// that a test can send one exactly then.
enum class StagingMoment { named, replaced };
extern void (*staging_moment_hook)(StagingMoment);

// Stands in for open(2) of the unnamed staging file in `dir`, to act as a
// file system that refuses O_TMPFILE.
extern int (*open_unnamed_hook)(const char *dir);

} // namespace tessapint
