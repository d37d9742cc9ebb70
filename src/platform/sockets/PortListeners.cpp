/*
 * Finds who listens on a TCP port by reading /proc. The two socket tables give the owner and the
 * inode of each listening socket on that port; the inode is then looked for among the descriptor
 * links of the running processes, and a process id that turns up is made into a name. Whatever
 * cannot be opened is passed over, so a socket or its process may be absent from the result
 * without an error.
 */
#include "PortListeners.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ProcessInfo.h"

namespace {

constexpr const char* kListenState = "0A";  // TCP_LISTEN, as /proc/net/tcp writes it

struct ListeningSocket {
    long uid;
    unsigned long inode;
};

// The lines of /proc/net/tcp or tcp6: "sl local rem st tx:rx tr:when retrnsmt uid timeout
// inode ...", the local address as hex "ADDRESS:PORT".
void ReadTable(const char* path, int nPort, std::vector<ListeningSocket>* found) {
    std::ifstream table(path);
    std::string line;
    (void)std::getline(table, line);  // the header
    // A table that could not be opened ends the loop at once and adds nothing.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long uid = -1;
        long timeout = 0;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode) ||
            state != kListenState) {
            continue;
        }
        // "0100007F:1F90" gives 0x1F90, which matches nPort 8080. The address part is not
        // compared, so listeners on every local address count.
        const std::size_t colon = local.rfind(':');
        if (colon != std::string::npos &&
            std::strtol(local.c_str() + colon + 1, nullptr, 16) == nPort) {
            found->push_back({uid, inode});
        }
    }
}

// The first process whose descriptors we may read that holds the socket of that inode.
long ProcessHolding(unsigned long inode) {
    char target[48];
    std::snprintf(target, sizeof target, "socket:[%lu]", inode);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    long holder = 0;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" give 0 and are skipped; a process directory's name is digits to
        // its end.
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());  // fails for the processes not ours to look into
        if (fds == nullptr) {
            continue;
        }
        while (const dirent* fd = ::readdir(fds)) {
            char link[64];
            const std::string path = fdDir + "/" + fd->d_name;
            // readlink adds no terminator, so the text is built from n. A cut-off link cannot
            // match by mistake: the target is far shorter than 63 bytes.
            const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) {
                holder = pid;
                break;
            }
        }
        (void)::closedir(fds);
        if (holder != 0) {
            break;
        }
    }
    (void)::closedir(proc);
    return holder;
}

}  // namespace

std::vector<PortListener> FindPortListeners(int nPort) {
    std::vector<ListeningSocket> sockets;
    ReadTable("/proc/net/tcp", nPort, &sockets);
    ReadTable("/proc/net/tcp6", nPort, &sockets);
    std::vector<PortListener> listeners;
    for (const ListeningSocket& socket : sockets) {
        PortListener listener;
        listener.uid = socket.uid;
        // Each socket costs its own walk through /proc. One without a visible holder still goes
        // into the result, with its uid and pid 0.
        listener.pid = ProcessHolding(socket.inode);
        if (listener.pid != 0) {
            listener.program = ProcessName(listener.pid);
        }
        listeners.push_back(listener);
    }
    return listeners;
}
