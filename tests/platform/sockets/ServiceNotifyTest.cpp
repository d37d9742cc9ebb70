// The notification datagram to the service manager: a real AF_UNIX socket plays systemd.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ServiceNotify.h"

namespace {

// A datagram socket bound where NOTIFY_SOCKET will point; restores the variable afterwards.
class ManagerSocket {
  public:
    // name: a path, or "@name" for the abstract namespace.
    explicit ManagerSocket(const std::string& name) : m_name(name) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps a shorter path null-terminated, since the copy itself brings no
        // terminator.
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        // Counts just the bytes of the name, because in the abstract namespace trailing zeros
        // would be part of it: "@tolva-notify-123" gives the offset of sun_path plus 17.
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        // Kept for the test to assert through Bound(), as a constructor cannot use ASSERT_TRUE.
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        // A datagram that never comes ends Receive() after five seconds instead of hanging the
        // test.
        timeval wait{5, 0};
        (void)setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~ManagerSocket() {
        close(m_fd);
        // Only a path leaves a file behind, which would make a later bind to it fail; an abstract
        // name goes with its socket.
        if (m_name[0] == '/') {
            unlink(m_name.c_str());
        }
    }
    bool Bound() const { return m_bound; }
    std::string Receive() const {
        char buf[512];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n < 0 ? std::string("(nothing)") : std::string(buf, static_cast<std::size_t>(n));
    }

  private:
    std::string m_name;
    int m_fd = -1;
    bool m_bound = false;
};

class ServiceNotifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("NOTIFY_SOCKET");
        // Unset and empty are told apart, so that TearDown restores exactly what was there.
        m_hadOld = old != nullptr;
        // Copied, because the setenv calls in a test may invalidate the pointer from getenv.
        m_old = m_hadOld ? old : "";
    }
    void TearDown() override {
        if (m_hadOld) {
            setenv("NOTIFY_SOCKET", m_old.c_str(), 1);
        } else {
            unsetenv("NOTIFY_SOCKET");
        }
    }
    bool m_hadOld = false;
    std::string m_old;
};

TEST_F(ServiceNotifyTest, WithoutTheVariableNothingIsSent) {
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(NotifyServiceManager("READY=1"), 0);
    // An empty value counts as unset: 0, not the -1 of an unusable address.
    setenv("NOTIFY_SOCKET", "", 1);
    EXPECT_EQ(NotifyServiceManager("READY=1"), 0);
}

TEST_F(ServiceNotifyTest, TheStateArrivesAsOneDatagramAtAPathOrAnAbstractName) {
    // The process id keeps test runs side by side from binding the same name.
    const std::string names[] = {"/tmp/tolva-notify-" + std::to_string(getpid()),
                                 "@tolva-notify-" + std::to_string(getpid())};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ManagerSocket manager(name);
        ASSERT_TRUE(manager.Bound());
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        // One thread can play both ends, since the bound socket queues the datagram until
        // Receive() reads it.
        EXPECT_EQ(NotifyServiceManager("READY=1\nSTATUS=Serving on port 79"), 1);
        EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=Serving on port 79");
        EXPECT_EQ(NotifyServiceManager("STATUS=again"), 1);
        EXPECT_EQ(manager.Receive(), "STATUS=again");
    }
}

TEST_F(ServiceNotifyTest, AnAddressThatCannotBeUsedFails) {
    const char* bad[] = {
        "relative/path",                          // not a path we can rely on
        "@",                                      // an empty abstract name
        "/tmp/tolva-notify-nobody-listens-here",  // no socket there
        "vsock:2:1234",                           // another address family
    };
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        setenv("NOTIFY_SOCKET", name, 1);
        EXPECT_EQ(NotifyServiceManager("READY=1"), -1);
    }
    // Five characters more than sun_path holds, even before a terminator.
    std::string tooLong = "/tmp/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
    setenv("NOTIFY_SOCKET", tooLong.c_str(), 1);
    EXPECT_EQ(NotifyServiceManager("READY=1"), -1);
}

}  // namespace
