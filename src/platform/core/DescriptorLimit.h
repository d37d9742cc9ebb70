// The number of files the process may hold open (RLIMIT_NOFILE), and how many it holds.
#pragma once

// Raises the soft limit towards the hard one until it reaches needed. True when the limit
// is now at least needed; else false, with the limit in force in *limit.
bool RaiseDescriptorLimit(long needed, long* limit);
// The soft limit in force; a very large number when there is none.
long DescriptorLimitNow();
// The descriptors the process holds open now (those of /proc/self/fd, less the one reading
// it); -1 when that cannot be read.
int OpenDescriptorCount();
