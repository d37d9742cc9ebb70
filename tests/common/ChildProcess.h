// Runs a program to its end, or to a deadline: a child that outlives it is killed, and the
// test fails with what the child printed, instead of the suite waiting for it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ChildResult {
    bool exited = false;    // ended by itself with an exit status
    int status = -1;        // that status; -1 when it did not exit (a signal, killed, not run)
    bool timedOut = false;  // still running at the deadline: killed
    std::string out;        // what it wrote to standard output
    std::string err;        // and to standard error
};

// Runs args (args[0] a path, or a name looked up on PATH) in dir (empty: the current one)
// with standard input from /dev/null. A child still running after timeout is killed with
// SIGKILL, and that is a failure of the calling test naming the command and its output.
ChildResult RunWithDeadline(const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20),
                            const std::string& dir = {});

// The command as one line, for messages.
std::string CommandLine(const std::vector<std::string>& args);
