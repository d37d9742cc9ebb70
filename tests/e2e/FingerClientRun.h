// Debian's finger client against the program on port 79, in a network namespace of its own
// (port 79 is privileged; there the test may bind it and meets no other server).
#pragma once

#include <chrono>
#include <string>

#include "ChildProcess.h"
#include "Namespaces.h"
#include "ServerProcess.h"

// run.sh DIR BINARY SERVER-OPTIONS FINGER-ARGS...: starts the program in DIR with the options
// (its headless options first; split at blanks), waits until it listens (a deadline, not a
// measurement), runs finger with the arguments (its output to client.txt), then ends the program
// with SIGTERM.
inline constexpr char kFingerClientRunScript[] = R"(cd "$1" || exit 90
bin=$2
options=$3
shift 3
ip link set lo up || exit 91
"$bin" $options >stdout.txt 2>stderr.txt &
pid=$!
tries=0
until grep -q 'Finger Server Started on port #79' stdout.txt; do
    kill -0 $pid 2>/dev/null || exit 92
    tries=$((tries + 1))
    [ $tries -le 2000 ] || exit 93
    sleep 0.01
done
finger "$@" >client.txt 2>&1 || exit 94
kill -TERM $pid
wait $pid
)";

// The status of the whole run in dir (its run.sh written there): 0 when both exited with 0;
// -1 when the server or the client hung and was ended.
template <typename Server>
int RunFingerClient(const PrivateNetwork& network, Server& server, const std::string& options,
                    const std::string& fingerArgs) {
    server.WriteFile("run.sh", kFingerClientRunScript);
    const std::string command = network.Command() + " sh '" + server.Dir() + "/run.sh' '" +
                                server.Dir() + "' '" + ProgramUnderTest().path + "' '" +
                                ProgramUnderTest().HeadlessWords() + options + "' " + fingerArgs;
    ChildResult run = RunWithDeadline({"sh", "-c", command}, std::chrono::seconds(60));
    return run.exited ? run.status : -1;
}
