/*
 * Checks the Windows-style system calls on the desktop: window flashing, beeps, the version query,
 * help and the program's own path. Where a call would reach the user, a test swaps in a hook that
 * records it and puts the previous hook back, because the hooks capture the test's locals. The
 * help tests write small guides into a temporary directory and inspect the real Qt window. That
 * window is found by its title among all top-level widgets, so a test deletes the one it opened
 * before anything counts them again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBrowser>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "MessageBox.h"
#include "System.h"
#include "Wnd.h"

namespace {

// Hidden windows count too, as topLevelWidgets lists them whether shown or not. The pointers are
// the live widgets, and the tests delete through them.
std::vector<QWidget*> HelpWindows() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == "Tolva Help") {
            found.push_back(w);
        }
    }
    return found;
}

}  // namespace

TEST(System, FlashWindowTogglesAndResets) {
    CWnd wnd;
    RECT none{0, 0, 0, 0};
    ASSERT_TRUE(wnd.Create(nullptr, nullptr, 0, none, nullptr, 0));
    const HWND h = wnd.GetSafeHwnd();
    struct Step {
        BOOL invert;
        BOOL returned;  // the state before
        BOOL after;
    };
    // The steps share one window, so their order matters: each returned value is the after of the
    // step before. TRUE flips the state and FALSE clears it whatever it was; steps 0 and 1 go off
    // to on to off, and step 4 clears what is already clear. The last step leaves the window
    // flashed for the check after its destruction.
    const Step steps[] = {{TRUE, FALSE, TRUE},  {TRUE, TRUE, FALSE},   {TRUE, FALSE, TRUE},
                          {FALSE, TRUE, FALSE}, {FALSE, FALSE, FALSE}, {TRUE, FALSE, TRUE}};
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(FlashWindow(h, s.invert), s.returned) << "step " << n;
        EXPECT_EQ(IsWindowFlashed(h), s.after) << "step " << n;
        ++n;
    }
    // The flash state goes with the window: the old handle reads as not flashed, and flashing it
    // again must not bring the state back.
    wnd.DestroyWindow();
    EXPECT_FALSE(IsWindowFlashed(h));
    EXPECT_FALSE(FlashWindow(h, TRUE));  // no window
    EXPECT_FALSE(IsWindowFlashed(h));
}

TEST(System, MessageBeepGoesToTheHook) {
    std::vector<UINT> played;
    BeepHook previous = SetBeepHook([&](UINT type) { played.push_back(type); });
    const std::vector<UINT> types = {MB_OK, MB_ICONASTERISK, MB_ICONEXCLAMATION, MB_ICONQUESTION};
    for (UINT t : types) {
        EXPECT_TRUE(MessageBeep(t));
    }
    SetBeepHook(previous);
    // Compares whole vectors, so each beep must arrive once, with its type unchanged and in the
    // order made.
    EXPECT_EQ(played, types);
}

TEST(System, VersionQueryChecksItsSizeField) {
    struct Case {
        DWORD size;
        BOOL ok;
    };
    // Only the exact size of 148 is accepted; one byte less or more is refused, and so is the
    // larger 156.
    for (const Case& c :
         {Case{148, TRUE}, Case{0, FALSE}, Case{147, FALSE}, Case{149, FALSE}, Case{156, FALSE}}) {
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = c.size;
        // A marker: still 77 after a refused call, it shows that the structure was not filled in,
        // while a successful call replaces it.
        info.dwPlatformId = 77;
        EXPECT_EQ(GetVersionExA(&info), c.ok) << c.size;
        EXPECT_EQ(info.dwPlatformId, c.ok ? VER_PLATFORM_WIN32_NT : 77u) << c.size;
        EXPECT_EQ(info.dwOSVersionInfoSize, c.size);
        if (c.ok) {
            EXPECT_GT(info.dwMajorVersion, 0u);
            // A length below the array's size means a terminating zero was found inside the array.
            EXPECT_LT(std::string(info.szCSDVersion).size(), sizeof info.szCSDVersion);
        }
    }
    EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(System, HelpOnAMissingFileSaysWhereItLooked) {
    std::vector<MessageBoxRecord> boxes;
    // Answering IDOK from the hook keeps a real modal box from opening and waiting for a click.
    MessageBoxHook previous = SetMessageBoxHook([&](const MessageBoxRecord& r) {
        boxes.push_back(r);
        return IDOK;
    });
    const std::string relative = "no-such-dir/Tolva.hlp";
    EXPECT_FALSE(WinHelp(0, relative.c_str(), HELP_FINDER, 0));
    SetMessageBoxHook(previous);
    ASSERT_EQ(boxes.size(), 1u);
    // The guide's places beside that help file, made absolute.
    const std::string guide =
        (std::filesystem::current_path() / "no-such-dir/help/tolva.html").string();
    // The relative path is resolved against the current directory, so the user is told a full path
    // even though the caller gave none.
    EXPECT_NE(boxes[0].text.find(guide), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, GetAppTitle());
}

TEST(System, HelpShowsTheGuideOfABuildTreeOrAnInstallationInItsOwnWindow) {
    struct Case {
        const char* program;  // where the help file is looked for, beside the program
        const char* guide;
    };
    const Case cases[] = {
        {"build/Tolva.hlp", "build/help/tolva.html"},
        {"usr/bin/Tolva.hlp", "usr/share/tolva/help/tolva.html"},
    };
    // The process id in the name keeps test programs running at the same time out of each other's
    // files.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tolva-help-" + std::to_string(::getpid()));
    int boxes = 0;
    MessageBoxHook previous = SetMessageBoxHook([&](const MessageBoxRecord&) {
        ++boxes;
        return IDOK;
    });
    for (const Case& c : cases) {
        const std::filesystem::path guide = root / c.guide;
        std::filesystem::create_directories(guide.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the guide is
        // completely on disk before help is asked for.
        std::ofstream(guide) << "<html><body><h1>Guide at " << c.guide << "</h1></body></html>";
        const std::string help = (root / c.program).string();
        // Asked twice: one window, brought forward again.
        EXPECT_TRUE(WinHelp(0, help.c_str(), HELP_FINDER, 0)) << c.program;
        // The second call must also succeed, and the count below must still be one.
        EXPECT_TRUE(WinHelp(0, help.c_str(), HELP_FINDER, 0)) << c.program;
        const std::vector<QWidget*> windows = HelpWindows();
        ASSERT_EQ(windows.size(), 1u) << c.program;
        EXPECT_TRUE(windows[0]->isVisible());
        auto* browser = windows[0]->findChild<QTextBrowser*>();
        ASSERT_NE(browser, nullptr);
        // The text names the case's own guide, so a page left from the previous case would fail
        // here.
        EXPECT_TRUE(browser->toPlainText().contains(QString("Guide at ") + c.guide))
            << browser->toPlainText().toStdString();
        // Without this the next case would count this window as well, or find it still showing the
        // old guide.
        delete windows[0];
        std::filesystem::remove_all(root);
    }
    SetMessageBoxHook(previous);
    EXPECT_EQ(boxes, 0);
}

TEST(System, HelpHookReplacesTheDesktop) {
    std::vector<std::string> asked;
    HelpHook previous = SetHelpHook([&](const std::string& file, UINT command) {
        asked.push_back(file + "#" + std::to_string(command));
        return TRUE;
    });
    EXPECT_TRUE(WinHelp(0, "/x/Tolva.hlp", HELP_FINDER, 0));
    SetHelpHook(previous);
    // File and command are joined for one comparison; HELP_FINDER is 11, hence the ending #11. The
    // path reaches the hook as given, though no such file is needed.
    EXPECT_EQ(asked, std::vector<std::string>{"/x/Tolva.hlp#11"});
}

TEST(System, ModuleFileNameIsThisProgram) {
    const std::string path = GetModuleFileName();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Tied to the name of the test binary: renaming that target means changing this too.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_gui_tests");
}

// The guide opens at a topic's part: Finger.dat at its anchor; the contents at the top.
TEST(System, HelpOpensTheGuideAtTheFingerDatPart) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tolva-topic-" + std::to_string(::getpid()));
    const std::filesystem::path guide = root / "help" / "tolva.html";
    std::filesystem::create_directories(guide.parent_path());
    std::ofstream(guide) << "<html><body><h1>Top</h1><h2><a name=\"fingerdat\"></a>Finger.dat"
                            "</h2></body></html>";
    const std::string help = (root / "Tolva.hlp").string();
    EXPECT_TRUE(WinHelp(0, help.c_str(), HELP_CONTEXT, HELP_TOPIC_FINGER_FILE));
    std::vector<QWidget*> windows = HelpWindows();
    ASSERT_EQ(windows.size(), 1u);
    auto* browser = windows[0]->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->source().fragment(), "fingerdat");
    // Asks again while the window is open. The browser pointer from the first call is read
    // afterwards, so this relies on the window and its browser being reused, and on the old
    // fragment being dropped.
    EXPECT_TRUE(WinHelp(0, help.c_str(), HELP_FINDER, 0));
    EXPECT_EQ(browser->source().fragment(), "");
    delete windows[0];
    std::filesystem::remove_all(root);
}
