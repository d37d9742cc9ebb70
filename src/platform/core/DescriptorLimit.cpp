/*
 * Asks the kernel afresh on each call for the descriptor limit or the open descriptors, and keeps
 * no state between calls.
 */
#include "DescriptorLimit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <climits>

bool RaiseDescriptorLimit(long needed, long* limit) {
    rlimit now{};
    // An unreadable limit is reported as 0; on success *limit is left unwritten.
    if (getrlimit(RLIMIT_NOFILE, &now) != 0) {
        *limit = 0;
        return false;
    }
    const auto want = static_cast<rlim_t>(needed);
    if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < want) {
        rlimit raised = now;
        // With soft 1024, hard 4096 and needed 10000 this asks for 4096, and the call then returns
        // false with 4096.
        raised.rlim_cur =
            (now.rlim_max == RLIM_INFINITY || now.rlim_max >= want) ? want : now.rlim_max;
        // If refused, now keeps the old values, so the result tells the limit really in force.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            now = raised;
        }
    }
    if (now.rlim_cur == RLIM_INFINITY || now.rlim_cur >= want) {
        return true;
    }
    *limit = static_cast<long>(now.rlim_cur);
    return false;
}

long DescriptorLimitNow() {
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur == RLIM_INFINITY ||
        now.rlim_cur > static_cast<rlim_t>(LONG_MAX)) {
        return LONG_MAX;
    }
    return static_cast<long>(now.rlim_cur);
}

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and ".."; descriptor entries are named by number.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    (void)closedir(dir);  // a directory only read: nothing to lose
    return count - 1;     // the directory's own descriptor
}
