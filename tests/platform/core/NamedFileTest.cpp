// The reader of files whose names clients choose, against what a directory written by others
// can hold; and the range of ordinary accounts' uids from login.defs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "HomeFiles.h"
#include "NamedFile.h"
#include "TempDir.h"

namespace {

class NamedFileTest : public ::testing::Test {
  protected:
    NamedFileResult Read(const char* name, long owner = kAnyOwner, std::size_t max = 64) {
        m_got = 0;
        m_text.assign(max, '\0');
        const NamedFileResult result =
            ReadNamedFile(m_dir.Path().c_str(), name, owner, m_text.data(), max, &m_got);
        m_text.resize(m_got);
        return result;
    }
    std::string Path(const char* name) const { return m_dir.File(name); }

    TempDir m_dir{"tolva-named"};
    std::string m_text;
    std::size_t m_got = 0;
};

TEST_F(NamedFileTest, OnlyARegularFileWithOneNameIsRead) {
    m_dir.WriteFile("plain", "A plan.\n");
    m_dir.WriteFile("target", "Somebody else's.\n");
    ASSERT_EQ(symlink("target", Path("symlink").c_str()), 0);
    ASSERT_EQ(link(Path("target").c_str(), Path("hardlink").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    struct Case {
        const char* name;
        NamedFileResult result;
        std::string text;
    } cases[] = {
        {"plain", NamedFileResult::kRead, "A plan.\n"},
        {"symlink", NamedFileResult::kNotRegular, ""},
        {"hardlink", NamedFileResult::kLinked, ""},
        {"target", NamedFileResult::kLinked, ""},    // the first name is no better than the second
        {"fifo", NamedFileResult::kNotRegular, ""},  // opened without waiting for a writer
        {"dir", NamedFileResult::kNotRegular, ""},
        {"missing", NamedFileResult::kCannotOpen, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.name), c.result) << c.name;
        EXPECT_EQ(m_text, c.text) << c.name;
    }
    ASSERT_EQ(unlink(Path("hardlink").c_str()), 0);
    EXPECT_EQ(Read("target"), NamedFileResult::kRead);  // one name again
}

TEST_F(NamedFileTest, AtMostTheBoundIsRead) {
    m_dir.WriteFile("big", std::string(100000, 'x'));
    EXPECT_EQ(Read("big", kAnyOwner, 10), NamedFileResult::kRead);
    EXPECT_EQ(m_text, std::string(10, 'x'));
    m_dir.WriteFile("empty", "");
    EXPECT_EQ(Read("empty"), NamedFileResult::kRead);
    EXPECT_EQ(m_text, "");
}

TEST_F(NamedFileTest, AnOwnerAskedForIsTheFilesOwnerOrRoot) {
    m_dir.WriteFile("mine", "Mine.\n");
    const long me = static_cast<long>(geteuid());
    EXPECT_EQ(Read("mine", me), NamedFileResult::kRead);
    if (me == 0) {
        // Root's files pass for anyone's; a file of another account does not.
        EXPECT_EQ(Read("mine", 4242), NamedFileResult::kRead);
        ASSERT_EQ(chown(Path("mine").c_str(), 4243, 4243), 0);
        EXPECT_EQ(Read("mine", 4242), NamedFileResult::kNotOwned);
        EXPECT_EQ(m_text, "");
        EXPECT_EQ(Read("mine", 4243), NamedFileResult::kRead);
    } else {
        EXPECT_EQ(Read("mine", me + 1), NamedFileResult::kNotOwned);
    }
}

// A writer rewrites the file in place, all of one letter and then all of the other, while
// it is read again and again: each read gives one letter throughout, or says the file
// changed. Never a mixture, whichever way the writes and reads fall.
TEST_F(NamedFileTest, AFileChangedWhileItIsReadIsNeverAMixture) {
    constexpr std::size_t kSize = 1 << 20;
    const std::string a(kSize, 'a');
    const std::string b(kSize, 'b');
    m_dir.WriteFile("plan", a);
    const int fd = open(Path("plan").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const std::string& text = i % 2 == 0 ? b : a;
            if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
                break;
            }
        }
    });
    int mixtures = 0;
    int reads = 0;
    for (int i = 0; i < 200; ++i) {
        const NamedFileResult result = Read("plan", kAnyOwner, kSize);
        if (result == NamedFileResult::kRead) {
            ++reads;
            mixtures += m_text != a && m_text != b;
        } else {
            EXPECT_EQ(result, NamedFileResult::kChanged);
        }
    }
    stop = true;
    writer.join();
    close(fd);
    EXPECT_EQ(mixtures, 0) << "of " << reads << " reads";
    // Once nothing writes, the file is read whole.
    EXPECT_EQ(Read("plan", kAnyOwner, kSize), NamedFileResult::kRead);
    EXPECT_TRUE(m_text == a || m_text == b);
}

TEST(UidRange, LoginDefsSetsTheRangeOfOrdinaryAccounts) {
    TempDir dir("tolva-logindefs");
    struct Case {
        std::string text;
        unsigned long min, max;
        bool fromFile;
    } cases[] = {
        {"UID_MIN 2000\nUID_MAX 3000\n", 2000, 3000, true},
        {"# comment\n\tUID_MIN\t\t500 # trailing\r\nUID_MAX   60000\n", 500, 60000, true},
        {"UID_MIN 2000\n", 2000, 60000, true},
        {"UID_MAX 5000\n", 1000, 5000, true},
        {"UID_MIN 0x3e8\nUID_MAX 0100000\n", 1000, 32768, true},  // as shadow reads numbers
        {"UID_MIN \"1500\"\n", 1500, 60000, true},
        {"UID_MIN 2000\nUID_MIN 3000\n", 3000, 60000, true},  // the later line wins
        {"#UID_MIN 2000\nUID_MINIMUM 2000\nGID_MIN 2000\n", 1000, 60000, false},
        {"UID_MIN -1\nUID_MAX 1e9\nUID_MIN\n", 1000, 60000, false},
        {"UID_MIN 99999999999\n", 1000, 60000, false},         // no uid is that big
        {"UID_MIN 5000\nUID_MAX 1000\n", 1000, 60000, false},  // an empty range is a mistake
        {"UID_MIN 2000", 2000, 60000, true},                   // no line end at the end of the file
        {"", 1000, 60000, false},
    };
    for (const auto& c : cases) {
        dir.WriteFile("login.defs", c.text);
        const UidRange range = ReadUidRange(dir.File("login.defs").c_str());
        EXPECT_EQ(range.nMin, c.min) << c.text;
        EXPECT_EQ(range.nMax, c.max) << c.text;
        EXPECT_EQ(range.bFromFile, c.fromFile) << c.text;
    }
    const UidRange none = ReadUidRange(dir.File("missing").c_str());
    EXPECT_EQ(none.nMin, 1000u);
    EXPECT_EQ(none.nMax, 60000u);
    EXPECT_FALSE(none.bFromFile);
}

TEST(UidRange, AFileBeyondTheBoundKeepsTheLinesReadWhole) {
    TempDir dir("tolva-logindefs");
    // The bound falls inside the last line: "UID_MAX 3000" would be read as "UID_MAX 3".
    std::string text = "UID_MIN 2000\n";
    text += std::string(64 * 1024 - text.size() - 10, '#') + "\n";
    text += "UID_MAX 3000\n";
    ASSERT_GT(text.size(), 64u * 1024);
    dir.WriteFile("login.defs", text);
    const UidRange range = ReadUidRange(dir.File("login.defs").c_str());
    EXPECT_EQ(range.nMin, 2000u);
    EXPECT_EQ(range.nMax, 60000u);
}

}  // namespace
