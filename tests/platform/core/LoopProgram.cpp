// A server on the platform's core alone, as a program without a desktop is made: a hidden
// main window on CoreWinMain, a listening socket on 127.0.0.1 and a host lookup for each
// connection. It says what happens on standard output, one line each, for MainLoopTest:
//   "port N"            listening, on port N
//   "running"           the main loop delivers messages
//   "reload"            the reload command came (SIGHUP)
//   "close"             WM_CLOSE came (SIGINT, SIGTERM): the main window goes
//   "shut down"         the shut-down callback was called instead (--shut-down-callback)
//   "accepted"          a connection was accepted, and closed
//   "looked up"         the lookup of its address ended (found or not)
//   "ended S"           CoreWinMain returned S
// Options: --shut-down-callback; --linger-ms N (wait N ms after "ended", before exiting);
// --descriptors FILE (once the loop runs, write what descriptors 0, 1 and 2 are, one line
// each).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "AsyncSelect.h"
#include "HostLookup.h"
#include "MainLoop.h"
#include "MessageBox.h"
#include "WinSock.h"
#include "Wnd.h"

namespace {

constexpr UINT WM_RUNNING = WM_USER + 1;
constexpr UINT WM_LISTEN = WM_USER + 2;
constexpr UINT WM_LOOKED_UP = WM_USER + 3;

const char* g_pszDescriptors = nullptr;

void WriteDescriptors(const char* path) {
    std::string text;
    for (int fd = 0; fd <= 2; ++fd) {
        char link[64];
        char target[256] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        text += n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "closed";
        text += '\n';
    }
    // Whole or not at all for a reader: written aside, then renamed into place.
    const std::string aside = std::string(path) + ".new";
    const int out = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        (void)!write(out, text.data(), text.size());
        (void)close(out);
        (void)std::rename(aside.c_str(), path);
    }
}

void Say(const char* line) {
    WriteConsoleLine(std::string(line) + "\n");
}

class CMainWindow : public CWnd {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_RUNNING:
                if (g_pszDescriptors != nullptr) {
                    WriteDescriptors(g_pszDescriptors);
                }
                Say("running");
                return 0;
            case WM_COMMAND:
                if (LOWORD(static_cast<LPARAM>(wParam)) == ID_APP_RELOAD) {
                    Say("reload");
                }
                return 0;
            case WM_CLOSE:
                Say("close");
                (void)closesocket(m_listener);
                (void)DestroyWindow();
                return 0;
            case WM_LISTEN:
                Accept();
                return 0;
            case WM_LOOKED_UP:
                Say("looked up");
                return 0;
            default:
                return CWnd::WindowProc(message, wParam, lParam);
        }
    }

    bool Listen() {
        WSADATA data{};
        if (WSAStartup(WINSOCK_VERSION_1_1, &data) != 0) {
            return false;
        }
        m_listener = ws::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (m_listener == INVALID_SOCKET ||
            ws::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ws::listen(m_listener, 8) != 0 ||
            WSAAsyncSelect(m_listener, m_hWnd, WM_LISTEN, FD_ACCEPT) != 0 ||
            ws::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        char line[32];
        std::snprintf(line, sizeof line, "port %d", ntohs(address.sin_port));
        Say(line);
        return true;
    }

  private:
    void Accept() {
        sockaddr_in peer{};
        int length = sizeof peer;
        const SOCKET s = ws::accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s == INVALID_SOCKET) {
            return;
        }
        (void)closesocket(s);
        Say("accepted");
        (void)WSAAsyncGetHostByAddr(m_hWnd, WM_LOOKED_UP,
                                    reinterpret_cast<const char*>(&peer.sin_addr), 4, PF_INET_V4,
                                    m_hostBuffer, sizeof m_hostBuffer);
    }

    SOCKET m_listener = INVALID_SOCKET;
    alignas(HOSTENT) char m_hostBuffer[MAXGETHOSTSTRUCT] = {};
};

CMainWindow* g_pMain = nullptr;

void EarlySignals(int, char**, char**) {
    HoldSignalsUntilServing();
}
__attribute__((section(".preinit_array"), used)) void (*const kEarlySignals)(int, char**,
                                                                             char**) = EarlySignals;

}  // namespace

int main(int argc, char** argv) {
    bool callback = false;
    long lingerMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shut-down-callback") == 0) {
            callback = true;
        } else if (std::strcmp(argv[i], "--linger-ms") == 0 && i + 1 < argc) {
            lingerMs = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--descriptors") == 0 && i + 1 < argc) {
            g_pszDescriptors = argv[++i];
        }
    }
    ProgramLoop loop;
    loop.mainWindow = [] { return g_pMain != nullptr ? g_pMain->m_hWnd : 0; };
    if (callback) {
        loop.shutDown = [] {
            Say("shut down");
            PostQuitMessage(0);
        };
    }
    CMainWindow window;
    const int status = CoreWinMain(argc, argv, loop, [&] {
        RECT none{0, 0, 0, 0};
        if (!window.Create(nullptr, nullptr, 0, none, nullptr, 0) || !window.Listen()) {
            return 1;
        }
        g_pMain = &window;
        (void)window.PostMessage(WM_RUNNING);  // delivered once the loop runs
        return 0;
    });
    g_pMain = nullptr;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "ended %d\n", status);
    (void)!write(1, line, static_cast<std::size_t>(n));  // the console is shut by now
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    return status;
}
