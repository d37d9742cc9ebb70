// startclock: how long a program takes to start, timed from the outside.
//
//   startclock exit   [-n N] [--dir DIR] -- COMMAND...
//       N runs of COMMAND to its exit (--version, say): milliseconds from fork and exec to the
//       exit.
//   startclock answer [-n N] [--dir DIR] --port P [--query TEXT] -- COMMAND...
//       N starts of a server: milliseconds from fork and exec to the last byte of the first
//       answer on 127.0.0.1:P (connects are tried every 100 us until one is taken), the
//       server's VmRSS right after that answer; then SIGTERM and a wait for its end.
//   startclock hup    [--dir DIR] [--trials T] [--from-us A] [--to-us B] [--step-us S]
//                     [--streak K] -- COMMAND...
//       For each delay from A to B microseconds after the exec (the moment the kernel has
//       replaced the process image: the close-on-exec pipe's end), T starts that get a SIGHUP
//       then: whether each was a reload ("***Finger.dat reloaded" on its standard output),
//       ended the program (killed by the signal), or neither within 5 s. It stops once K
//       delays in a row had all T reloads; the window is the first delay of that run.
//
// Standard output and error of COMMAND go to DIR/startclock.out and DIR/startclock.err (DIR
// defaults to the current directory, where COMMAND runs). One line per result, the last
// "RESULT key=value ...". Loopback only; every child is ended before the next starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string mode;
    long runs = 20;
    std::string dir = ".";
    int port = 0;
    std::string query = "joe\r\n";
    long trials = 8;
    long fromUs = 0;
    long toUs = 40000;
    long stepUs = 250;
    long streak = 8;
    std::vector<std::string> command;
};

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepUs(long us) {
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

struct Child {
    pid_t pid = -1;
    long long execNs = 0;  // when the exec had replaced the image
};

// Forks and execs the command in dir, its output to the two files; returns once the exec
// has happened (the close-on-exec pipe closes) or failed (pid -1).
Child Spawn(const Options& opt) {
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        return {};
    }
    const std::string out = opt.dir + "/startclock.out";
    const std::string err = opt.dir + "/startclock.err";
    std::vector<std::string> args = opt.command;
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(gate[0]);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0 || chdir(opt.dir.c_str()) != 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execv(argv[0], argv.data());
        const int why = errno;
        (void)!write(gate[1], &why, sizeof why);
        _exit(127);
    }
    close(gate[1]);
    Child child;
    if (pid < 0) {
        close(gate[0]);
        return child;
    }
    int why = 0;
    ssize_t n;
    while ((n = read(gate[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    child.execNs = NowNs();
    close(gate[0]);
    if (n > 0) {
        std::fprintf(stderr, "startclock: cannot run %s: %s\n", argv[0], std::strerror(why));
        waitpid(pid, nullptr, 0);
        return child;
    }
    child.pid = pid;
    return child;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void PrintTimes(const char* mode, const std::vector<double>& ms, const std::string& extra) {
    std::printf("RESULT mode=%s n=%zu p10_ms=%.3f p50_ms=%.3f p90_ms=%.3f max_ms=%.3f%s\n", mode,
                ms.size(), Percentile(ms, 0.1), Percentile(ms, 0.5), Percentile(ms, 0.9),
                ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end()), extra.c_str());
}

int RunExit(const Options& opt) {
    std::vector<double> ms;
    for (long i = 0; i < opt.runs; ++i) {
        const long long t0 = NowNs();
        Child child = Spawn(opt);
        if (child.pid < 0) {
            return 1;
        }
        int status = 0;
        waitpid(child.pid, &status, 0);
        ms.push_back(static_cast<double>(NowNs() - t0) / 1e6);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "startclock: the command ended with status %d\n", status);
            return 1;
        }
    }
    PrintTimes("exit", ms, "");
    return 0;
}

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// One exchange once the server listens: false when it ended first, or gave nothing in 5 s.
bool FirstAnswer(const Options& opt, pid_t pid) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(opt.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long long deadline = NowNs() + 10000000000LL;
    int fd = -1;
    while (NowNs() < deadline) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            break;
        }
        close(fd);
        fd = -1;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;
        }
        SleepUs(100);
    }
    if (fd < 0) {
        return false;
    }
    (void)!send(fd, opt.query.data(), opt.query.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            break;
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return got > 0;
}

void EndChild(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        SleepUs(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int RunAnswer(const Options& opt) {
    std::vector<double> ms;
    std::vector<double> rss;
    for (long i = 0; i < opt.runs; ++i) {
        const long long t0 = NowNs();
        Child child = Spawn(opt);
        if (child.pid < 0) {
            return 1;
        }
        const bool answered = FirstAnswer(opt, child.pid);
        const long long t1 = NowNs();
        if (!answered) {
            std::fprintf(stderr, "startclock: no answer on port %d\n", opt.port);
            EndChild(child.pid);
            return 1;
        }
        ms.push_back(static_cast<double>(t1 - t0) / 1e6);
        rss.push_back(static_cast<double>(RssKb(child.pid)));
        EndChild(child.pid);
    }
    char extra[64];
    std::snprintf(extra, sizeof extra, " rss_kb=%.0f", Percentile(rss, 0.5));
    PrintTimes("answer", ms, extra);
    return 0;
}

bool OutputHas(const Options& opt, const char* text) {
    std::ifstream in(opt.dir + "/startclock.out", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return data.find(text) != std::string::npos;
}

// 'r' a reload, 'e' ended by the signal, '?' neither.
char OneHangup(const Options& opt, long delayUs) {
    Child child = Spawn(opt);
    if (child.pid < 0) {
        return '?';
    }
    const long long at = child.execNs + static_cast<long long>(delayUs) * 1000;
    while (NowNs() < at) {
    }
    kill(child.pid, SIGHUP);
    const long long deadline = NowNs() + 5000000000LL;
    char outcome = '?';
    while (NowNs() < deadline) {
        int status = 0;
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP ? 'e' : '?';
        }
        if (OutputHas(opt, "***Finger.dat reloaded")) {
            outcome = 'r';
            break;
        }
        SleepUs(2000);
    }
    EndChild(child.pid);
    return outcome;
}

int RunHangup(const Options& opt) {
    long window = -1;
    long inRow = 0;
    for (long d = opt.fromUs; d <= opt.toUs; d += opt.stepUs) {
        int reloads = 0;
        int ended = 0;
        for (long t = 0; t < opt.trials; ++t) {
            const char o = OneHangup(opt, d);
            reloads += o == 'r';
            ended += o == 'e';
        }
        std::printf("delay_us=%ld reloads=%d ended=%d neither=%ld\n", d, reloads, ended,
                    opt.trials - reloads - ended);
        std::fflush(stdout);
        if (reloads == opt.trials) {
            if (inRow++ == 0) {
                window = d;
            }
            if (inRow >= opt.streak) {
                break;
            }
        } else {
            inRow = 0;
            window = -1;
        }
    }
    std::printf("RESULT mode=hup trials=%ld window_us=%ld\n", opt.trials,
                inRow >= opt.streak ? window : -1);
    return 0;
}

bool ParseLong(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *out = v;
    return true;
}

bool ParseArgs(int argc, char** argv, Options* opt) {
    if (argc < 2) {
        return false;
    }
    opt->mode = argv[1];
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* v = argv[++i];
        long n = 0;
        bool ok = true;
        if (a == "-n") {
            ok = ParseLong(v, 1, 100000, &opt->runs);
        } else if (a == "--dir") {
            opt->dir = v;
        } else if (a == "--port") {
            ok = ParseLong(v, 1, 65535, &n);
            opt->port = static_cast<int>(n);
        } else if (a == "--query") {
            opt->query = v;
            opt->query += "\r\n";
        } else if (a == "--trials") {
            ok = ParseLong(v, 1, 1000, &opt->trials);
        } else if (a == "--from-us") {
            ok = ParseLong(v, 0, 10000000, &opt->fromUs);
        } else if (a == "--to-us") {
            ok = ParseLong(v, 0, 10000000, &opt->toUs);
        } else if (a == "--step-us") {
            ok = ParseLong(v, 1, 10000000, &opt->stepUs);
        } else if (a == "--streak") {
            ok = ParseLong(v, 1, 100000, &opt->streak);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "startclock: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    for (++i; i < argc; ++i) {
        opt->command.emplace_back(argv[i]);
    }
    // The command runs in DIR: a relative path to it is taken from here first.
    if (!opt->command.empty() && opt->command[0].find('/') != std::string::npos) {
        if (char* full = realpath(opt->command[0].c_str(), nullptr); full != nullptr) {
            opt->command[0] = full;
            std::free(full);
        }
    }
    return !opt->command.empty() && (opt->mode != "answer" || opt->port != 0);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        std::fprintf(stderr,
                     "usage: startclock exit|answer|hup [options] -- COMMAND... "
                     "(see the comment at the top of bench/startclock.cpp)\n");
        return 2;
    }
    if (opt.mode == "exit") {
        return RunExit(opt);
    }
    if (opt.mode == "answer") {
        return RunAnswer(opt);
    }
    if (opt.mode == "hup") {
        return RunHangup(opt);
    }
    std::fprintf(stderr, "startclock: no mode %s\n", opt.mode.c_str());
    return 2;
}
