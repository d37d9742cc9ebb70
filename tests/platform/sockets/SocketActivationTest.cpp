#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SocketActivation.h"

namespace {

void SetVariables(const std::string& pid, const std::string& fds) {
    setenv("LISTEN_PID", pid.c_str(), 1);
    setenv("LISTEN_FDS", fds.c_str(), 1);
    setenv("LISTEN_FDNAMES", "finger", 1);
}

bool VariablesGone() {
    return std::getenv("LISTEN_PID") == nullptr && std::getenv("LISTEN_FDS") == nullptr &&
           std::getenv("LISTEN_FDNAMES") == nullptr;
}

}  // namespace

// A socket really passed is served end to end (tests/e2e); here, what is not ours or not
// servable, which leaves the descriptors of this process alone.
TEST(SocketActivation, WhatIsNotOursIsIgnoredAndTheVariablesGoInEveryCase) {
    const std::string self = std::to_string(getpid());
    struct Case {
        std::string pid, fds;
        int result;
    } cases[] = {
        {std::to_string(getppid()), "1", ACTIVATION_NONE},  // meant for another process
        {self, "0", ACTIVATION_NONE},
        {self, "", ACTIVATION_NONE},
        {self, "one", ACTIVATION_NONE},
        {"+" + self, "1", ACTIVATION_NONE},
        {self, "2", ACTIVATION_BAD},
        {self, "65", ACTIVATION_BAD},  // more than a manager passes: refused untouched
        {self, "999999999999999999", ACTIVATION_BAD},
        {self, "1234567890123456789012", ACTIVATION_BAD},
    };
    for (const auto& c : cases) {
        SetVariables(c.pid, c.fds);
        SOCKET s = 12345;
        int port = -1;
        std::string reason;
        EXPECT_EQ(TakeActivationSocket(&s, &port, &reason), c.result) << c.pid << " " << c.fds;
        EXPECT_EQ(s, INVALID_SOCKET);
        EXPECT_EQ(port, -1);
        EXPECT_EQ(reason.empty(), c.result != ACTIVATION_BAD) << reason;
        EXPECT_TRUE(VariablesGone());
    }
    SOCKET s = 0;
    int port = 0;
    std::string reason;
    EXPECT_EQ(TakeActivationSocket(&s, &port, &reason), ACTIVATION_NONE);  // none set at all
}
