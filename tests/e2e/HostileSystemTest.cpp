// The program when the system around it turns against it: no descriptors left, FIFOs and
// devices where its files should be, a full disk. Each case ends as every session should:
// the next client gets the exact reply, no descriptor is left open, and a termination
// signal ends the program at once with exit status 0 and its end records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "Namespaces.h"
#include "SampleTable.h"
#include "ServerProcess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char kAcceptError[] = "***Error accepting Connect:Time:";

// The box of a failed log write, as headless mode prints it.
std::string LogWriteBox(const std::string& reason) {
    return "Tolva: **Error:Can't write Server Log file.(Tolva.log): " + reason +
           ". Records are lost until it can be written again.\n";
}

std::string LostLine(int records) {
    return "***" + std::to_string(records) +
           (records == 1 ? " record could not be written to Tolva.log and is lost"
                         : " records could not be written to Tolva.log and are lost") +
           "\r\r\n";
}

// The records the log says it lost, over all its lost-record lines.
int LostRecords(const std::string& log) {
    int lost = 0;
    for (auto at = log.find("\n***"); at != std::string::npos; at = log.find("\n***", at + 1)) {
        std::istringstream line(log.substr(at + 4, 80));
        int n = 0;
        std::string word;
        if (line >> n >> word && (word == "record" || word == "records")) {
            lost += n;
        }
    }
    return lost;
}

// User and system CPU time the process has used, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {  // state .. cmajflt
        fields >> skip;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The number the process's next descriptor would get.
rlim_t LowestFreeDescriptor(pid_t pid) {
    std::set<long> open;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.insert(std::stol(e.path().filename().string()));
    }
    long lowest = 0;
    while (open.count(lowest) != 0) {
        ++lowest;
    }
    return static_cast<rlim_t>(lowest);
}

// Everything a FIFO holds now (its writers have come and gone).
std::string Drain(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool EndsWithEndRecords(const std::string& log, int connections) {
    auto at = log.rfind("***Tolva Total connections=" + std::to_string(connections) +
                        "\r\r\n***Tolva (v3.00): **END Session ");
    // The time stamp (24 characters) and CR LF close the log.
    return at != std::string::npos && log.size() == log.find("**END Session ", at) + 14 + 26;
}

// One program in its own directory, with the checks every case ends with.
class Served {
  public:
    explicit Served(ServerProcess& server) : m_server(server) {}

    // The first exchange opens whatever the toolkit opens on first use, then the count of
    // descriptors is taken.
    void FirstExchange(const std::string& query, const std::string& reply) {
        ASSERT_EQ(FingerExchange(m_server.Port(), {query}), reply);
        m_descriptors = m_server.OpenDescriptors();
        ASSERT_GT(m_descriptors, 0);
    }

    void ExpectStillServing(const std::string& query, const std::string& reply) const {
        ASSERT_TRUE(m_server.Running()) << m_server.Stderr();
        EXPECT_EQ(FingerExchange(m_server.Port(), {query}), reply);
        EXPECT_TRUE(WaitUntil([&] { return m_server.OpenDescriptors() == m_descriptors; }))
            << m_server.OpenDescriptors() << " descriptors open, " << m_descriptors << " before";
    }

    // The signal ends the program at once (a generous bound), with exit status 0.
    void ExpectEndOn(int signal) const {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(m_server.Stop(signal), 0) << m_server.Stderr();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }

  private:
    ServerProcess& m_server;
    int m_descriptors = 0;
};

}  // namespace

TEST(HostileSystem, AcceptShortOfDescriptorsNeitherSpinsNorStopsServing) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    Served served(server);
    served.FirstExchange("ann\r\n", kAnn);
    // The session is destroyed by a message the loop delivers once its connection has closed.
    // Under UndefinedBehaviorSanitizer that checks the object's type, a check that needs a
    // pipe when its cache misses and that, with no descriptor to be had, takes the sound
    // object for one with an invalid vptr. A reload is handled in a later turn of the loop:
    // once its line is out, the session is gone, before the descriptors are.
    server.Signal(SIGHUP);
    ASSERT_TRUE(server.WaitForOutput("***Finger.dat reloaded")) << server.Stdout();
    const pid_t pid = server.Pid();
    rlimit normal{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &normal), 0);
    rlimit starved = normal;
    starved.rlim_cur = LowestFreeDescriptor(pid);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &starved, nullptr), 0);

    // The system completes the handshake; the program has no descriptor to take it with.
    int waiting = ConnectTo(server.Port());
    ASSERT_GE(waiting, 0);
    ASSERT_EQ(send(waiting, "joe\r\n", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(server.WaitForOutput(kAcceptError));
    std::size_t before = CountOf(server.Stdout(), kAcceptError);
    double cpu = CpuSeconds(pid);
    std::this_thread::sleep_for(2s);
    double used = CpuSeconds(pid) - cpu;
    std::size_t shown = CountOf(server.Stdout(), kAcceptError) - before;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &normal, nullptr), 0);
    EXPECT_LT(used, 0.5) << "CPU seconds used in 2 s of failing accepts";
    EXPECT_GE(shown, 1u) << "it keeps trying";
    EXPECT_LE(shown, 4u) << "error lines in 2 s";
    // The log could not be opened for those lines either; the user hears of it once.
    EXPECT_EQ(CountOf(server.Stderr(), LogWriteBox("Too many open files")), 1u) << server.Stderr();

    // With descriptors to be had again, the waiting client is served, without help.
    EXPECT_EQ(ReadAll(waiting), kJoe);
    close(waiting);
    served.ExpectStillServing("ann\r\n", kAnn);
    // Every error line is in the log, or among the records it says it lost.
    std::string log = server.ReadFile("Tolva.log");
    std::size_t failures = CountOf(server.Stdout(), kAcceptError);
    EXPECT_GE(LostRecords(log), 1);
    EXPECT_EQ(static_cast<std::size_t>(LostRecords(log)) + CountOf(log, kAcceptError), failures);
    served.ExpectEndOn(SIGTERM);
    EXPECT_TRUE(EndsWithEndRecords(server.ReadFile("Tolva.log"), 3));
}

TEST(HostileSystem, AFingerFileThatIsNotRegularIsNotWaitedOn) {
    struct Case {
        const char* label;
        std::function<int(const std::string& path)> make;
        int signal;
    } cases[] = {
        {"a FIFO that no one writes", [](const std::string& p) { return mkfifo(p.c_str(), 0644); },
         SIGTERM},
        {"a device that never ends",
         [](const std::string& p) { return symlink("/dev/zero", p.c_str()); }, SIGINT},
    };
    const std::string boxes =
        "Tolva: Error: Finger.dat is not a regular file (a FIFO, device or directory) and is not "
        "read.\n"
        "Tolva: Error: Can not read Finger.dat file. (F1 for help)\n"
        "Tolva: ERROR: No [default] name in finger.dat File.\n";
    const std::string emptyTable = FingerReply("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ServerProcess server;
        ASSERT_EQ(c.make(server.Dir() + "/Finger.dat"), 0);
        ASSERT_TRUE(server.Start()) << server.Stderr();
        EXPECT_NE(server.Stderr().find(boxes), std::string::npos) << server.Stderr();
        EXPECT_NE(
            server.Stdout().find("File Status(finger.dat): ***ERROR NO [default] NAME IN FILE"),
            std::string::npos);
        Served served(server);
        served.FirstExchange("joe\r\n", emptyTable);
        served.ExpectStillServing("ann\r\n", emptyTable);
        served.ExpectEndOn(c.signal);
        EXPECT_TRUE(EndsWithEndRecords(server.ReadFile("Tolva.log"), 2));
    }
}

TEST(HostileSystem, ALogThatIsAFifoIsNeverWaitedOn) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    const std::string fifo = server.Dir() + "/Tolva.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // No reader: a log that cannot be opened, not one to wait for.
    ASSERT_TRUE(server.Start()) << server.Stderr();
    EXPECT_NE(server.Stderr().find("Tolva: **Error:Can't open Server Log file.(Tolva.log)\n"),
              std::string::npos);
    Served served(server);
    served.FirstExchange("joe\r\n", kJoe);

    // A reader gets the next session, after the count of what it missed: the start record,
    // the four start-up lines and the four lines of the first session.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    std::string got = Drain(reader);
    EXPECT_EQ(got.rfind(LostLine(9) + "Accepted connection, Time: ", 0), 0u) << got;
    EXPECT_EQ(CountOf(got, "\nMsg Received: (ann  )\r\r\nTolva closed connection.\r\r\n"), 1u);

    // The reader leaves: the log cannot be opened again, and the user hears of it once.
    close(reader);
    served.ExpectStillServing("joe\r\n", kJoe);
    served.ExpectStillServing("ann\r\n", kAnn);
    // The box comes with the record that fails, which may be written after the reply.
    EXPECT_TRUE(WaitUntil([&] {
        return CountOf(server.Stderr(), LogWriteBox("No such device or address")) > 0;
    })) << server.Stderr();
    EXPECT_EQ(CountOf(server.Stderr(), LogWriteBox("No such device or address")), 1u)
        << server.Stderr();

    // A reader for the end: the signal ends the program at once, with the end records.
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    served.ExpectEndOn(SIGTERM);
    got = Drain(reader);
    close(reader);
    EXPECT_EQ(got.rfind(LostLine(8) + "***Tolva Total connections=4\r\r\n", 0), 0u) << got;
    EXPECT_TRUE(EndsWithEndRecords(got, 4)) << got;
}

TEST(HostileSystem, AFullDeviceLosesWholeRecordsAndTheLogSaysHowMany) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    const std::string log = server.Dir() + "/Tolva.log";
    ASSERT_EQ(symlink("/dev/full", log.c_str()), 0);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    Served served(server);
    served.FirstExchange("joe\r\n", kJoe);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    }
    // The box comes with the record that fails, which may be written after the reply.
    EXPECT_TRUE(WaitUntil([&] {
        return CountOf(server.Stderr(), LogWriteBox("No space left on device")) > 0;
    })) << server.Stderr();
    EXPECT_EQ(CountOf(server.Stderr(), LogWriteBox("No space left on device")), 1u)
        << server.Stderr();

    // Room again: the start record, the four start-up lines and 21 sessions of four lines
    // each are owned up to, and the next session is logged whole.
    ASSERT_EQ(unlink(log.c_str()), 0);
    served.ExpectStillServing("ann\r\n", kAnn);
    served.ExpectEndOn(SIGTERM);
    std::string bytes = server.ReadFile("Tolva.log");
    EXPECT_EQ(bytes.rfind(LostLine(89) + "Accepted connection, Time: ", 0), 0u) << bytes;
    EXPECT_EQ(CountOf(bytes, "Accepted connection, Time: "), 1u);
    EXPECT_EQ(CountOf(bytes, "\nMsg Received: (ann  )\r\r\nTolva closed connection.\r\r\n"), 1u);
    EXPECT_TRUE(EndsWithEndRecords(bytes, 22)) << bytes;
}

TEST(HostileSystem, ARecordCutShortByAFullFileSystemIsTakenBack) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    fs::create_directory(server.Dir() + "/small");
    // A file system of its own, 256 KiB of memory, in a mount namespace of its own.
    PrivateMounts mounts(server.Dir());
    if (!mounts.WhyNot().empty()) {
        GTEST_SKIP() << "no private mount namespace here: " << mounts.WhyNot();
    }
    server.SetLauncher(
        mounts.Launcher("mount -t tmpfs -o size=256k tmpfs small && "
                        "cp Finger.dat small/ && cd small && exec \"$0\" \"$@\""));
    ASSERT_TRUE(server.Start()) << server.Stderr();
    Served served(server);
    served.FirstExchange("joe\r\n", kJoe);
    // The program's directory, seen through its own mount namespace.
    const std::string small = "/proc/" + std::to_string(server.Pid()) + "/cwd/";

    // The log's last page is filled to 10 bytes short of its end with a line of our own,
    // then a filler takes every page left: the next record fits only in part.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = fs::file_size(small + "Tolva.log");
    std::size_t pad = (page - 10 - size % page + page) % page;
    pad += pad < 2 ? page : 0;
    {
        std::ofstream out(small + "Tolva.log", std::ios::binary | std::ios::app);
        out << std::string(pad - 2, 'x') << "\r\n";
    }
    {
        int fill = open((small + "fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fill, 0);
        const std::string block(page, 'f');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fill);
    }
    const std::string padded = Contents(small + "Tolva.log");
    ASSERT_EQ(padded.size() % page, page - 10);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    }
    // Each record was cut short and taken back: the log holds not a byte of them.
    EXPECT_EQ(Contents(small + "Tolva.log"), padded);
    // The box comes with the record that fails, which may be written after the reply.
    EXPECT_TRUE(WaitUntil([&] {
        return CountOf(server.Stderr(), LogWriteBox("No space left on device")) > 0;
    })) << server.Stderr();
    EXPECT_EQ(CountOf(server.Stderr(), LogWriteBox("No space left on device")), 1u)
        << server.Stderr();

    // Room again: the 12 lines of the three sessions are owned up to, the next is whole.
    ASSERT_EQ(unlink((small + "fill").c_str()), 0);
    served.ExpectStillServing("ann\r\n", kAnn);
    // The log outlives the program's file system through a descriptor of ours.
    int kept = open((small + "Tolva.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    served.ExpectEndOn(SIGTERM);
    std::string bytes = Drain(kept);
    close(kept);
    ASSERT_EQ(bytes.rfind(padded, 0), 0u);
    std::string after = bytes.substr(padded.size());
    EXPECT_EQ(after.rfind(LostLine(12) + "Accepted connection, Time: ", 0), 0u) << after;
    EXPECT_EQ(CountOf(after, "\nMsg Received: (ann  )\r\r\nTolva closed connection.\r\r\n"), 1u);
    EXPECT_TRUE(EndsWithEndRecords(after, 5)) << after;
}

// Standard output a FIFO that is held open and never read, as `exec 3<>out; tolva >out`
// leaves it (a pipe nobody drains, a terminal stopped with Ctrl-S): every query is answered,
// the lines that found no room are counted in one line once the stream moves again, the
// descriptor the program shares keeps its flags, and SIGTERM ends the program at once.
TEST(HostileSystem, AStandardOutputNobodyReadsIsNeverWaitedOn) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    const std::string fifo = server.Dir() + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int holder = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The program's standard output shares its file description with ours.
    const int shared = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(shared, 0);
    server.SetChildSetup([shared] { dup2(shared, 1); });
    ASSERT_TRUE(server.Start()) << server.Stderr();
    Served served(server);
    served.FirstExchange("joe\r\n", kJoe);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn) << i;
    }

    // Read again, the stream gets what was held, then the count of what was not.
    const std::string lost = " could not be written to standard output in time and are lost\n";
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        got += Drain(holder);
        return got.find(lost) != std::string::npos;
    })) << got.size()
        << " bytes read";
    const std::size_t notice = got.find(lost);
    ASSERT_NE(notice, std::string::npos);
    const std::size_t start = got.rfind('\n', notice) + 1;
    EXPECT_EQ(got.compare(start, 7, "tolva: "), 0) << got.substr(start, 100);
    EXPECT_GT(std::stoul(got.substr(start + 7, 10)), 0ul);
    // Whole lines up to the gap, and the next session after it.
    std::istringstream held(got.substr(0, start));
    for (std::string line; std::getline(held, line);) {
        bool known = false;
        for (const char* prefix :
             {"There are: ", "File Status(finger.dat): ", "WinSock Initialized",
              "Current (Start Up) Time is: ", "***  Tolva (v3.00) - Finger Server Started", "     ",
              "Accepted connection, Time: ", "Connected to finger client:  IP [", "Msg Received: (",
              "Msg Sent: (", "Tolva closed connection."}) {
            known = known || line.rfind(prefix, 0) == 0;
        }
        EXPECT_TRUE(known) << line;
    }
    ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    EXPECT_TRUE(WaitUntil([&] {
        got += Drain(holder);
        return got.find("Msg Received: (joe\\r\\n)\n", notice) != std::string::npos;
    })) << got.substr(notice);
    EXPECT_EQ(got.back(), '\n');

    // Stalled again, the service goes on, and the signal is not held up by the console.
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn) << i;
    }
    served.ExpectEndOn(SIGTERM);
    EXPECT_TRUE(EndsWithEndRecords(server.ReadFile("Tolva.log"), 1502));
    EXPECT_EQ(fcntl(shared, F_GETFL) & O_NONBLOCK, 0);
    close(shared);
    close(holder);
}
