// A directory of a test's own under the system's temporary directory, removed when the
// helper goes, with what a test puts in it.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
  public:
    // Makes <temp>/<prefix>-XXXXXX. In the child of a death test (run again from the start of
    // the test, as the "threadsafe" style does) the first one made adopts the directory its
    // parent had at that moment instead: the child ends with _Exit, before any TearDown, and
    // would leave a directory of its own behind.
    explicit TempDir(const std::string& prefix);
    // Goes back to the directory it left (Enter), then removes this one and all in it; a
    // directory adopted from a parent is left for the parent to remove.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when it could not be made (the test has then failed already).
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Makes it the current directory until the helper goes.
    void Enter();

    void WriteFile(const std::string& name, const std::string& bytes) const;
    // The bytes of a regular file, else empty: a FIFO would wait for a writer and /dev/full
    // never ends.
    std::string ReadFile(const std::string& name) const;

  private:
    std::string m_path;
    std::filesystem::path m_left;  // the directory Enter left, to go back to
    bool m_bOwned = false;
    bool m_bExported = false;
};
