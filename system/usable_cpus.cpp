#include "system/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tessapint {
namespace {

// CPUs' worth of time a quota of `granted` microseconds per `period` gives,
// rounded up; 0 for no quota.
int cpus_in_quota(long long granted, long long period)
{
    if (granted <= 0 || period <= 0)
        return 0;
    return static_cast<int>(std::max(1LL, (granted + period - 1) / period));
}

// cgroup v2 keeps the quota as "QUOTA PERIOD" (or "max PERIOD") in cpu.max;
// v1 in cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
int cgroup_cpus(const std::filesystem::path &group, bool v2)
{
    std::string quota;
    long long period = 0;
    if (v2) {
        std::ifstream in(group / "cpu.max");
        if (!(in >> quota >> period) || quota == "max")
            return 0;
    } else {
        std::ifstream quota_file(group / "cpu.cfs_quota_us"), period_file(group / "cpu.cfs_period_us");
        if (!(quota_file >> quota) || !(period_file >> period))
            return 0;
    }
    return cpus_in_quota(std::atoll(quota.c_str()), period);
}

} // namespace

int cgroup_cpu_limit(const std::filesystem::path &membership_file,
                     const std::filesystem::path &cgroup_root)
{
    int cpus = 0;
    // Lines of /proc/self/cgroup are "ID:CONTROLLERS:PATH"; v2's is "0::PATH".
    // The quota may be set on this process's cgroup or on any above it.
    std::ifstream membership(membership_file);
    std::string line;
    while (std::getline(membership, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const bool v2 = second == first + 1;
        bool cpu_controller = false;
        std::istringstream controllers(line.substr(first + 1, second - first - 1));
        for (std::string name; std::getline(controllers, name, ',');)
            cpu_controller = cpu_controller || name == "cpu";
        if (!v2 && !cpu_controller)
            continue;
        const std::filesystem::path root = v2 ? cgroup_root : cgroup_root / "cpu";
        std::filesystem::path group = root / line.substr(second + 1).substr(1);
        for (int depth = 0; depth < 64; ++depth) {
            if (const int quota = cgroup_cpus(group, v2))
                cpus = cpus == 0 ? quota : std::min(cpus, quota);
            if (group == root || !group.has_parent_path())
                break;
            group = group.parent_path();
        }
    }
    return cpus;
}

int usable_cpus()
{
    int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = std::max(1, CPU_COUNT(&set));
    if (const int quota = cgroup_cpu_limit("/proc/self/cgroup", "/sys/fs/cgroup"))
        cpus = std::min(cpus, quota);
    return cpus;
}

} // namespace tessapint
