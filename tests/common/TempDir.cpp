/*
 * Gives a test a fresh directory and publishes its path in an environment variable, which the
 * child process of a death test inherits. The constructor either adopts that path or makes a
 * directory, and two flags tell the destructor whether to delete the directory and whether to
 * clear the variable.
 */
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The directory a parent process shares with the children of its death tests.
constexpr const char* kSharedVariable = "TOLVA_TEST_DIR_FOR_DEATH_TESTS";

// GoogleTest passes this flag to a child it starts anew for a death test; in an ordinary run it is
// empty.
bool InDeathTestChild() {
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

bool& AdoptedOne() {
    static bool adopted = false;
    return adopted;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    const char* shared = std::getenv(kSharedVariable);
    std::error_code ec;
    if (InDeathTestChild() && !AdoptedOne() && shared != nullptr && fs::is_directory(shared, ec)) {
        AdoptedOne() = true;
        m_path = shared;
        // Both flags stay false here, so the destructor neither deletes the parent's directory nor
        // clears the variable.
        return;
    }
    std::string pattern = (fs::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the real path.
    if (ec || mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory " << pattern;
        return;
    }
    m_path = pattern;
    m_bOwned = true;
    // The latest one is the one a death test started now would need.
    m_bExported = setenv(kSharedVariable, m_path.c_str(), 1) == 0;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!m_left.empty()) {
        fs::current_path(m_left, ec);
    }
    if (m_bExported) {
        // A later TempDir may have put its own path here; then the variable is left for that one.
        const char* shared = std::getenv(kSharedVariable);
        if (shared != nullptr && m_path == shared) {
            (void)unsetenv(kSharedVariable);
        }
    }
    if (m_bOwned && !m_path.empty()) {
        fs::remove_all(m_path, ec);
    }
}

void TempDir::Enter() {
    std::error_code ec;
    // A second Enter keeps the directory remembered by the first.
    if (m_left.empty()) {
        m_left = fs::current_path(ec);
    }
    fs::current_path(m_path, ec);
    EXPECT_FALSE(ec) << "cannot enter " << m_path << ": " << ec.message();
}

void TempDir::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::ReadFile(const std::string& name) const {
    struct stat st {};
    if (stat(File(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
