// How many CPUs this process may use, which sets the default number of jobs.
#pragma once

#include <filesystem>

namespace tessapint {

// The CPUs' worth of time a cgroup CPU quota grants, from a membership file
// laid out as /proc/self/cgroup and the cgroup tree under `cgroup_root`
// (v2 there, v1's cpu controller under cgroup_root/cpu), the smallest quota
// on the way up; 0 where none is set.
int cgroup_cpu_limit(const std::filesystem::path &membership_file,
                     const std::filesystem::path &cgroup_root);

// The number of CPUs this process may use: its affinity mask, capped by a
// cgroup CPU quota where one is set (containers, systemd slices). At least 1.
int usable_cpus();

} // namespace tessapint
