// The sockets that listen on a TCP port of this machine (of this network namespace), as
// /proc/net/tcp and tcp6 show them to anyone: each socket's owner, and the process that holds
// it where this process may look into that one's descriptors (its own user's, or every one
// for root). For the text that says who holds a port that could not be listened on.
#pragma once

#include <string>
#include <vector>

struct PortListener {
    long uid = -1;        // the socket's owner
    long pid = 0;         // a process that holds it, 0 when none could be seen
    std::string program;  // that process's name (ProcessInfo.h), empty with no pid
};

std::vector<PortListener> FindPortListeners(int nPort);
