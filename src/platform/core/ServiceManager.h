// What systemd says of a unit, asked with `systemctl show` (as any user may): for the texts
// that tell a user which of the system's services holds something. A few milliseconds of a
// child process, so for a failure's explanation, not for a path taken at every connection.
#pragma once

#include <string>
#include <vector>

struct UnitState {
    bool known = false;               // systemctl answered (there is a systemd to ask)
    std::string activeState;          // "active", "inactive", "failed", ...
    long mainPid = 0;                 // a service's main process, 0 when none
    std::vector<std::string> listen;  // a socket's listening addresses, "[::]:79 (Stream)"
};

// systemctl is looked up on PATH; it is given two seconds to answer.
UnitState QueryUnit(const char* unit);
