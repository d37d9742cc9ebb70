// Namespaces of a test's own, for what the program may not do on the machine itself: listen
// on port 79, mount a small file system, read a hosts file of the test's. Anyone may have
// them inside a user namespace (unshare -r), where that is allowed; a chrooted process never
// gets one, and many containers refuse them too. Root needs none: it takes the plain
// namespaces first. A test skips only when every way failed, and says what each one did.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace namespaces_detail {

// Runs a shell command and returns what went wrong: empty when it exited with 0, else the
// command (or what it is shown as) with its last line of output.
inline std::string Failure(const std::string& command, const std::string& shown = {}) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        int status = pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return {};
        }
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    std::size_t last = out.rfind('\n');
    std::string why = last == std::string::npos ? out : out.substr(last + 1);
    return "`" + (shown.empty() ? command : shown) + "` failed" +
           (why.empty() ? std::string() : ": " + why);
}

inline std::string Quoted(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_./=:") == std::string::npos) {
        return word;  // as it is, so the skip reasons read as typed
    }
    std::string q = "'";
    for (char c : word) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

inline std::string Joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        s += (s.empty() ? "" : " ") + Quoted(w);
    }
    return s;
}

}  // namespace namespaces_detail

// A private network namespace whose loopback the script may bring up and whose port 79 it
// may bind: unshare -n as root, unshare -rn for anyone.
class PrivateNetwork {
  public:
    PrivateNetwork() {
        std::vector<std::vector<std::string>> ways;
        if (geteuid() == 0) {
            ways.push_back({"unshare", "-n"});
        }
        ways.push_back({"unshare", "-rn"});
        std::string failures;
        for (const auto& way : ways) {
            std::string failed =
                namespaces_detail::Failure(namespaces_detail::Joined(way) + " ip link set lo up");
            if (failed.empty()) {
                m_unshare = way;
                return;
            }
            failures += (failures.empty() ? "" : "; ") + failed;
        }
        m_whyNot = failures;
    }

    // Empty when there is one here; else what each way did.
    const std::string& WhyNot() const { return m_whyNot; }
    // The start of a shell command that runs the rest in the namespace.
    std::string Command() const { return namespaces_detail::Joined(m_unshare); }

  private:
    std::vector<std::string> m_unshare;
    std::string m_whyNot;
};

// A private mount namespace in which a script may mount over any path, the file system root
// included, and nothing it mounts is seen outside. dir is the test's own directory.
//
// As root, unshare -m makes every mount private, which it can only do where / is a mount
// point: in a chroot it is mostly not. There the test makes a mount of its own, dir bound
// onto itself and made private; in the namespace, / is bound under it (so that copy is
// private too, and what is mounted on it stays in the namespace) and the script runs
// chrooted into that copy, in dir. (Where the mount that holds dir shares its mounts, the
// bind of dir shows in those peers too, the same files; it goes with dir.) Anyone else gets
// unshare -rm, where user namespaces are allowed.
class PrivateMounts {
  public:
    explicit PrivateMounts(std::string dir) : m_dir(std::move(dir)) {
        const std::string probe = m_dir + "/.probe";
        ::mkdir(probe.c_str(), 0700);
        const std::string probeScript =
            "mount -t tmpfs -o size=16k tmpfs " + namespaces_detail::Quoted(probe);
        std::vector<Way> ways;
        if (geteuid() == 0) {
            ways = {Way::Plain, Way::OwnMount};
        }
        ways.push_back(Way::User);
        std::string failures;
        for (Way way : ways) {
            std::string failed = way == Way::OwnMount ? MakeOwnMount() : std::string();
            if (failed.empty()) {
                m_way = way;
                // The chrooted way's command is long: the reason names its steps instead.
                failed = namespaces_detail::Failure(
                    namespaces_detail::Joined(Launcher(probeScript)) + " </dev/null",
                    way == Way::OwnMount
                        ? "unshare -m --propagation unchanged, / bound under " + m_dir +
                              " (a private mount) and chrooted into: " + probeScript
                        : std::string());
            }
            if (failed.empty()) {
                ::rmdir(probe.c_str());
                return;
            }
            failures += (failures.empty() ? "" : "; ") + failed;
            DropOwnMount();
        }
        m_way = Way::None;
        m_whyNot = failures;
        ::rmdir(probe.c_str());
    }
    ~PrivateMounts() { DropOwnMount(); }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Empty when there is one here; else what each way did.
    const std::string& WhyNot() const { return m_whyNot; }

    // The command that runs script with sh -c in the namespace, in dir; words put after it
    // are the script's $0, $1, ...
    std::vector<std::string> Launcher(const std::string& script) const {
        switch (m_way) {
            case Way::Plain:
                return {"unshare", "-m", "sh", "-c", script};
            case Way::User:
                return {"unshare", "-rm", "sh", "-c", script};
            case Way::OwnMount:
                return {"env",
                        "TOLVA_NS_ROOT=" + m_dir + "/.root",
                        "TOLVA_NS_DIR=" + m_dir,
                        "TOLVA_NS_SCRIPT=" + script,
                        "unshare",
                        "-m",
                        "--propagation",
                        "unchanged",
                        "sh",
                        "-c",
                        kChrootedScript};
            case Way::None:
                break;
        }
        return {"false"};
    }

  private:
    enum class Way { None, Plain, OwnMount, User };

    // Binds / under dir's own private mount, chroots there and runs the script in dir with
    // the arguments, the helper's variables gone from its environment.
    static constexpr const char* kChrootedScript =
        "mount --rbind / \"$TOLVA_NS_ROOT\" && mount --make-rprivate \"$TOLVA_NS_ROOT\" && "
        "exec chroot \"$TOLVA_NS_ROOT\" sh -c 'cd \"$TOLVA_NS_DIR\" && s=$TOLVA_NS_SCRIPT && "
        "unset TOLVA_NS_ROOT TOLVA_NS_DIR TOLVA_NS_SCRIPT && eval \"$s\"' \"$0\" \"$@\"";

    // Returns what failed, or nothing.
    std::string MakeOwnMount() {
        const std::string root = m_dir + "/.root";
        ::mkdir(root.c_str(), 0700);
        if (::mount(m_dir.c_str(), m_dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "binding " + m_dir + " onto itself failed: " + std::strerror(errno);
        }
        m_ownMount = true;
        if (::mount(nullptr, m_dir.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
            return "making " + m_dir + " private failed: " + std::strerror(errno);
        }
        return {};
    }

    void DropOwnMount() {
        if (m_ownMount) {
            (void)::umount2(m_dir.c_str(), MNT_DETACH);  // nothing more to do if it is gone
            m_ownMount = false;
        }
    }

    std::string m_dir;
    Way m_way = Way::None;
    bool m_ownMount = false;
    std::string m_whyNot;
};
