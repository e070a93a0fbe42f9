/*
 * Settles how many threads a computation runs, from the processors the process may use, any count
 * asked for and the load at the moment. The affinity mask gives a first number, which the tightest
 * cgroup quota lowers; a count asked for is capped at that, while a default also gives up the busy
 * processors. The resulting choice then decides whether the front gets a team and, later, whether
 * other work has crowded that team out. Sources that cannot be read count as no limit or no load.
 */
#include "frame/thread_count.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The processors a quota of `quota` per `period` (same unit) allows, rounded up; 0: no limit.
int quota_processors(double quota, double period)
{
    // Negated comparisons turn away NaN as well as zero and negatives, so a v1 quota of -1 means
    // no limit. A quota of 150000 per 100000 gives 1.5, hence 2.
    if (!(quota > 0) || !(period > 0))
        return 0;
    const double n = std::ceil(quota / period);
    return n >= INT_MAX ? 0 : std::max(1, static_cast<int>(n));
}

// The start of a small file (up to size - 1 bytes), null-terminated; false
// when it cannot be read. Plain reads: a stream would turn a failed
// allocation of its buffer into a file that seems absent.
bool read_text(const std::string &path, char *text, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t used = 0;
    // A read may return less than asked, so it repeats until end of file, an error or a full
    // buffer, keeping one byte for the terminator.
    for (ssize_t n; used + 1 < size && (n = ::read(fd, text + used, size - 1 - used)) > 0;)
        used += static_cast<std::size_t>(n);
    ::close(fd);
    text[used] = '\0';
    return used > 0;
}

// This process's cgroup path in the v2 hierarchy ("0::/path", v1 = false)
// or in the v1 hierarchy of the cpu controller ("N:cpu,cpuacct:/path").
std::string cgroup_path(bool v1)
{
    char text[8192];
    if (!read_text("/proc/self/cgroup", text, sizeof text))
        return "";
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const std::size_t first = line.find(':');
        // With no first colon, first + 1 wraps to 0; the search is harmless and the line is
        // skipped below.
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos)
            continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        bool match = !v1 && controllers.empty();
        while (v1 && !match && !controllers.empty()) {
            const std::size_t comma = controllers.find(',');
            // Whole names are compared, so "cpuset" or "cpuacct" alone does not match.
            match = controllers.substr(0, comma) == "cpu";
            controllers = comma == std::string_view::npos ? std::string_view()
                                                          : controllers.substr(comma + 1);
        }
        if (match)
            return std::string(line.substr(second + 1));
    }
    return "";
}

// Each cgroup from the process's up to the hierarchy's root.
template <typename F>
void each_level(std::string path, F &&f)
{
    for (;;) {
        // The root goes out as an empty string, so that appended file names get a single slash:
        // "/a/b" yields "/a/b", "/a" and "". An empty path still visits the root once.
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
        // 0 stands for no limit and must not enter the minimum.
        if (n > 0)
            limit = limit == 0 ? n : std::min(limit, n);
    };
    char text[64];
    each_level(cgroup_path(false), [&](const std::string &at) {
        char quota[32];
        double period = 0;
        if (read_text(root + at + "/cpu.max", text, sizeof text) &&
            std::sscanf(text, "%31s %lf", quota, &period) == 2 && std::strcmp(quota, "max") != 0)
            tighten(quota_processors(std::atof(quota), period));
    });
    each_level(cgroup_path(true), [&](const std::string &at) {
        double quota = 0, period = 0;
        // The quota is parsed before the period is read, because both use the same buffer.
        if (read_text(root + "/cpu" + at + "/cpu.cfs_quota_us", text, sizeof text) &&
            std::sscanf(text, "%lf", &quota) == 1 &&
            read_text(root + "/cpu" + at + "/cpu.cfs_period_us", text, sizeof text) &&
            std::sscanf(text, "%lf", &period) == 1)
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
        // Checked at each digit, so value stays far below the range of long long however long the
        // text is.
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
    // On failure the hardware count stands, which may be 0 for unknown; a quota then replaces it
    // rather than being compared with it.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
#endif
    const int quota = cgroup_processors(cgroup_root);
    if (quota > 0)
        n = n > 0 ? std::min(n, quota) : quota;
    return std::max(1, n);
}

int qel_busy_processors(const std::string &proc_root)
{
    char text[256];
    long long running = 0;
    if (!read_text(proc_root + "/loadavg", text, sizeof text) ||
        std::sscanf(text, "%*s %*s %*s %lld/", &running) != 1 || running < 1)
        return 0;
    return static_cast<int>(std::min<long long>(running - 1, INT_MAX));
}

bool qel_requested_threads(int *count)
{
    return qel_parse_thread_count(std::getenv("QEL_THREADS"), count);
}

qel_thread_choice qel_choose_threads(int threads, const std::string &proc_root)
{
    qel_thread_choice choice;
    choice.available = qel_available_processors();
    int asked = threads;
    // An argument above 0 wins without the environment being looked at.
    if (asked > 0 || qel_requested_threads(&asked)) {
        choice.asked = true;
        choice.asked_for = asked;
        choice.count = std::min(asked, choice.available);
    } else {
        choice.busy = qel_busy_processors(proc_root);
        choice.count = std::max(1, choice.available - choice.busy);
    }
    return choice;
}

bool qel_team_crowded(const qel_thread_choice &choice, int members, const std::string &proc_root)
{
    if (choice.asked || choice.team_forced)
        return false;
    // The + 1 puts back the reader already deducted, since members includes it. With 15 available
    // and 14 members, 26 running tasks leave 12 others and 3 processors, so the team goes on; 27
    // leave 2 and it is crowded out.
    const int others = std::max(0, qel_busy_processors(proc_root) + 1 - members);
    return choice.available - others < qel_team_least_free;
}

int qel_front_threads(const qel_thread_choice &choice, int64_t ocean_nodes, int directions)
{
    if (choice.team_forced)
        return std::max(1, choice.count);
    // A count asked for needs fewer threads to form a team: 4 on 6000000 nodes with 32 directions
    // give 4 when asked, but 1 by default.
    const int least = choice.asked ? qel_team_least_asked : qel_team_processors;
    const int64_t large = directions >= qel_team_wide_directions ? qel_team_ocean_nodes_wide
                                                                 : qel_team_ocean_nodes;
    return ocean_nodes >= large && choice.count >= least ? choice.count : 1;
}
