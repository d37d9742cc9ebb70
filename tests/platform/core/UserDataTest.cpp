// The user's own folder of the desktop menu's start: where the XDG base directories put it,
// and a first start that makes it with the sample while leaving whatever the user has there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "TempDir.h"
#include "UserData.h"

namespace {

// An environment variable set (or unset) for one test, as it was again afterwards.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvironmentVariable() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

const char kSample[] = "[default]\r\nNobody here.\r\n";

class UserDataTest : public ::testing::Test {
  protected:
    int Enter(const std::string& dir, const char* bytes = kSample) {
        m_step = nullptr;
        return EnterUserDataDirectory(dir, "Finger.dat", bytes, std::strlen(bytes), &m_step);
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    TempDir m_tmp{"tolva-userdata"};
    std::string m_home = m_tmp.File("home");
    EnvironmentVariable m_homeVariable{"HOME", m_home.c_str()};
    const char* m_step = nullptr;
};

TEST_F(UserDataTest, TheFolderIsWhereTheXdgBaseDirectoriesPutIt) {
    struct Case {
        const char* xdgDataHome;  // null: unset
        std::string want;
    } cases[] = {
        {nullptr, m_home + "/.local/share/tolva"},
        {"", m_home + "/.local/share/tolva"},
        {"relative/share", m_home + "/.local/share/tolva"},  // not absolute: not used
        {"/srv/data", "/srv/data/tolva"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdgDataHome != nullptr ? c.xdgDataHome : "(unset)");
        EnvironmentVariable data("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(UserDataDirectory("tolva"), c.want);
    }
    // Without HOME, the account's home.
    EnvironmentVariable data("XDG_DATA_HOME", nullptr);
    EnvironmentVariable home("HOME", nullptr);
    const std::string got = UserDataDirectory("tolva");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), '/');
    EXPECT_EQ(got.substr(got.size() - std::strlen("/.local/share/tolva")), "/.local/share/tolva");
}

TEST_F(UserDataTest, AFirstStartMakesTheFolderWithTheSampleAndEntersIt) {
    ASSERT_EQ(::mkdir(m_home.c_str(), 0755), 0);
    const std::string dir = m_home + "/.local/share/tolva";
    const std::filesystem::path left = std::filesystem::current_path();
    ASSERT_EQ(Enter(dir), 0) << m_step;
    EXPECT_EQ(std::filesystem::current_path(), dir);
    std::filesystem::current_path(left);
    for (const std::string& made : {m_home + "/.local", m_home + "/.local/share", dir}) {
        EXPECT_EQ(Mode(made), S_IFDIR | 0700) << made;
    }
    EXPECT_EQ(m_tmp.ReadFile("home/.local/share/tolva/Finger.dat"), kSample);
    EXPECT_EQ(Mode(dir + "/Finger.dat") & S_IFMT, S_IFREG);
    // The next start finds the folder and leaves the file the user has edited since.
    m_tmp.WriteFile("home/.local/share/tolva/Finger.dat", "[default]\r\nMine.\r\n");
    ASSERT_EQ(Enter(dir), 0) << m_step;
    std::filesystem::current_path(left);
    EXPECT_EQ(m_tmp.ReadFile("home/.local/share/tolva/Finger.dat"), "[default]\r\nMine.\r\n");
}

TEST_F(UserDataTest, WhatTheUserHasThereIsNeverFollowedOrReplaced) {
    ASSERT_EQ(::mkdir(m_home.c_str(), 0755), 0);
    const std::filesystem::path left = std::filesystem::current_path();
    // The folder a link to a directory elsewhere, its Finger.dat a link to nowhere.
    ASSERT_EQ(::mkdir(m_tmp.File("elsewhere").c_str(), 0700), 0);
    std::filesystem::create_directories(m_home + "/.local/share");
    ASSERT_EQ(::symlink(m_tmp.File("elsewhere").c_str(), (m_home + "/.local/share/tolva").c_str()),
              0);
    ASSERT_EQ(::symlink(m_tmp.File("nowhere").c_str(), m_tmp.File("elsewhere/Finger.dat").c_str()),
              0);
    ASSERT_EQ(Enter(m_home + "/.local/share/tolva"), 0) << m_step;
    EXPECT_EQ(std::filesystem::current_path(), m_tmp.File("elsewhere"));
    std::filesystem::current_path(left);
    EXPECT_EQ(Mode(m_tmp.File("elsewhere/Finger.dat")) & S_IFMT, S_IFLNK);
    EXPECT_FALSE(std::filesystem::exists(m_tmp.File("nowhere")));
}

TEST_F(UserDataTest, AFolderThatCannotBeMadeSaysWhichStepFailed) {
    // No home directory at all: it is the account's to have, not made here.
    EXPECT_EQ(Enter(m_home + "/.local/share/tolva"), ENOENT);
    EXPECT_STREQ(m_step, "make");
    EXPECT_FALSE(std::filesystem::exists(m_home));
    // A file where a directory should be.
    ASSERT_EQ(::mkdir(m_home.c_str(), 0755), 0);
    m_tmp.WriteFile("home/.local", "not a directory");
    EXPECT_EQ(Enter(m_home + "/.local/share/tolva"), ENOTDIR);
    EXPECT_STREQ(m_step, "make");
}

TEST_F(UserDataTest, ASampleThatCannotBeWrittenWholeIsRemovedAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // (Made again in the death test's child, which runs the test from its start.)
    std::filesystem::create_directories(m_home);
    const std::string dir = m_home + "/.local/share/tolva";
    // A file size limit below the sample's: the write stops short (EFBIG, its signal ignored).
    auto enterWithLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 8;
        (void)setrlimit(RLIMIT_FSIZE, &limit);
        const int error = Enter(dir);
        const bool removed = !std::filesystem::exists(dir + "/Finger.dat");
        std::_Exit(error == EFBIG && std::strcmp(m_step, "write") == 0 && removed ? 0 : 1);
    };
    EXPECT_EXIT(enterWithLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
