// The runtime directory the toolkit makes for itself.
//
// Without a usable XDG_RUNTIME_DIR (none set, as for a service or a cron job; or one owned by
// another user, or open to others) the toolkit makes $TMPDIR/runtime-<user> and leaves it
// there for good. A run that found no such directory at its start, and leaves it empty,
// removes it at its end (a normal end, or exit()), so the program leaves nothing behind in
// the temporary directory. One that another program uses (not empty) stays.
#pragma once

#include <string>

class CToolkitRuntimeDir {
  public:
    // Looks before the toolkit's application object is made.
    CToolkitRuntimeDir();
    // Removes the directory when this run made it and it is empty.
    ~CToolkitRuntimeDir();
    CToolkitRuntimeDir(const CToolkitRuntimeDir&) = delete;
    CToolkitRuntimeDir& operator=(const CToolkitRuntimeDir&) = delete;

    // Where the toolkit makes it: the temporary directory's runtime-<user name>.
    static std::string FallbackPath();
};
