#include "frame/thread_count.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The processors a quota of `quota` per `period` (same unit) allows, rounded up; 0: no limit.
int quota_processors(double quota, double period)
{
    if (!(quota > 0) || !(period > 0))
        return 0;
    const double n = std::ceil(quota / period);
    return n >= INT_MAX ? 0 : std::max(1, static_cast<int>(n));
}

// This process's cgroup path in the v2 hierarchy ("0::/path", v1 = false)
// or in the v1 hierarchy of the cpu controller ("N:cpu,cpuacct:/path").
std::string cgroup_path(bool v1)
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::istringstream controllers(line.substr(first + 1, second - first - 1));
        bool match = !v1 && second == first + 1;
        for (std::string name; v1 && std::getline(controllers, name, ',');)
            match = match || name == "cpu";
        if (match)
            return line.substr(second + 1);
    }
    return "";
}

// Each cgroup from the process's up to the hierarchy's root.
template <typename F>
void each_level(std::string path, F &&f)
{
    for (;;) {
        f(path == "/" ? std::string() : path);
        if (path.empty() || path == "/")
            return;
        path = path.substr(0, path.rfind('/'));
    }
}

// The tightest quota on the way from the process's cgroup up to the root.
int cgroup_processors(const std::string &root)
{
    int limit = 0;
    const auto tighten = [&](int n) {
        if (n > 0)
            limit = limit == 0 ? n : std::min(limit, n);
    };
    each_level(cgroup_path(false), [&](const std::string &at) {
        std::ifstream max(root + at + "/cpu.max");
        std::string quota;
        double period = 0;
        if (max >> quota >> period && quota != "max")
            tighten(quota_processors(std::atof(quota.c_str()), period));
    });
    each_level(cgroup_path(true), [&](const std::string &at) {
        std::ifstream quota_file(root + "/cpu" + at + "/cpu.cfs_quota_us");
        std::ifstream period_file(root + "/cpu" + at + "/cpu.cfs_period_us");
        double quota = 0, period = 0;
        if (quota_file >> quota && period_file >> period)
            tighten(quota_processors(quota, period));
    });
    return limit;
}

}  // namespace

bool qel_parse_thread_count(const char *text, int *count)
{
    if (text == nullptr || *text == '\0')
        return false;
    long long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        if (value > INT_MAX)
            return false;
    }
    if (value < 1)
        return false;
    *count = static_cast<int>(value);
    return true;
}

int qel_available_processors(const std::string &cgroup_root)
{
    int n = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
#endif
    const int quota = cgroup_processors(cgroup_root);
    if (quota > 0)
        n = n > 0 ? std::min(n, quota) : quota;
    return std::max(1, n);
}

bool qel_requested_threads(int *count)
{
    return qel_parse_thread_count(std::getenv("QEL_THREADS"), count);
}

qel_thread_choice qel_choose_threads(int threads)
{
    qel_thread_choice choice;
    const int available = qel_available_processors();
    int asked = threads;
    if (asked > 0 || qel_requested_threads(&asked)) {
        choice.asked = true;
        choice.asked_for = asked;
        choice.count = std::min(asked, available);
    } else {
        choice.count = available;
    }
    return choice;
}
