// The log's append stream against the files a log can turn out to be: a regular file that
// fills up, a device that is always full, a FIFO with and without a reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "TextAppendFile.h"

namespace fs = std::filesystem;

namespace {

class TextAppendFileTest : public ::testing::Test {
  protected:
    std::string Path(const char* name) const { return m_dir.File(name); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir m_dir{"tolva-append"};
};

// A file-size limit cuts a write short the way a full disk does, without needing one: the
// write takes what fits and the next one fails (EFBIG; its signal ignored meanwhile).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        (void)getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        (void)setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        (void)setrlimit(RLIMIT_FSIZE, &m_old);
        (void)signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

}  // namespace

TEST_F(TextAppendFileTest, AppendsWithEachLineFeedStoredAsCrLf) {
    CTextAppendFile file;
    for (const char* text : {"one\n", "two\r\n"}) {
        ASSERT_TRUE(file.Open(Path("log").c_str()));
        file.Write(text);
        file.Write("|");
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(Contents(Path("log")), "one\r\n|two\r\r\n|");
}

TEST_F(TextAppendFileTest, AWriteCutShortIsTakenBackWhole) {
    CTextAppendFile file;
    ASSERT_TRUE(file.Open(Path("log").c_str()));
    file.Write("first\n");
    ASSERT_TRUE(file.Close());
    {
        FileSizeLimit limit(10);  // room for 3 of the next record's bytes
        ASSERT_TRUE(file.Open(Path("log").c_str()));
        file.Write("second record\n");
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(file.LastError(), EFBIG);
        EXPECT_EQ(Contents(Path("log")), "first\r\n");
        // Nothing fits at all: nothing lands.
        FileSizeLimit full(7);
        ASSERT_TRUE(file.Open(Path("log").c_str()));
        file.Write("x");
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(Contents(Path("log")), "first\r\n");
    }
    ASSERT_TRUE(file.Open(Path("log").c_str()));
    file.Write("third\n");
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(Contents(Path("log")), "first\r\nthird\r\n");
}

TEST_F(TextAppendFileTest, AFullDeviceFailsTheWrite) {
    fs::create_symlink("/dev/full", Path("log"));
    CTextAppendFile file;
    ASSERT_TRUE(file.Open(Path("log").c_str()));
    file.Write("lost\n");
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.LastError(), ENOSPC);
}

TEST_F(TextAppendFileTest, AFifoIsNeverWaitedOn) {
    ASSERT_EQ(mkfifo(Path("log").c_str(), 0644), 0);
    CTextAppendFile file;
    auto started = std::chrono::steady_clock::now();
    // No reader: it cannot be opened, and that is known at once.
    EXPECT_FALSE(file.Open(Path("log").c_str()));
    EXPECT_EQ(file.LastError(), ENXIO);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    int reader = open(Path("log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(file.Open(Path("log").c_str()));
    file.Write("read\n");
    EXPECT_TRUE(file.Close());
    char got[16] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 6);
    EXPECT_STREQ(got, "read\r\n");

    // The reader leaves between the open and the write: the write fails, and the process
    // lives on (the signal of the broken pipe goes nowhere).
    ASSERT_TRUE(file.Open(Path("log").c_str()));
    close(reader);
    file.Write("gone\n");
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.LastError(), EPIPE);
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}
