#include "DescriptorLimit.h"

#include <sys/resource.h>

bool RaiseDescriptorLimit(long needed, long* limit) {
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0) {
        *limit = 0;
        return false;
    }
    const auto want = static_cast<rlim_t>(needed);
    if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < want) {
        rlimit raised = now;
        raised.rlim_cur =
            (now.rlim_max == RLIM_INFINITY || now.rlim_max >= want) ? want : now.rlim_max;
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
