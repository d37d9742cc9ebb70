// The number of files the process may hold open (RLIMIT_NOFILE).
#pragma once

// Raises the soft limit towards the hard one until it reaches needed. True when the limit
// is now at least needed; else false, with the limit in force in *limit.
bool RaiseDescriptorLimit(long needed, long* limit);
