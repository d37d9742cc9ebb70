// The application shell as the user meets it: the main window's title, menu and keys, the
// commands and their dialogs, and the three ways of closing the program.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FingerApp.h"
#include "FrameWnd.h"
#include "MainView.h"
#include "MessageBox.h"
#include "Options.h"
#include "Pump.h"
#include "Resource.h"
#include "Resources.h"
#include "System.h"
#include "TempDir.h"

namespace {

// One call to the help hook, as the tests record it. The defaulted comparison lets a whole vector
// of these be checked with a single EXPECT_EQ.
struct HelpRequest {
    std::string file;
    UINT command;
    bool operator==(const HelpRequest&) const = default;
};

// Each test starts the program as InitInstance does, in a directory of its own with a
// Finger.dat, listening on a port the system picks.
class ShellTest : public ::testing::Test {
  protected:
    // The order matters: the directory is entered before Finger.dat is written by its relative
    // name, and both hooks are in place before StartApp, so a box or a help request raised during
    // startup is recorded too.
    void SetUp() override {
        m_dir.Enter();
        std::ofstream("Finger.dat") << "[default]\r\nNobody home.\r\n";
        // The hook's return value stands for the button pressed, so the program goes on as after
        // OK. The previous hook is kept for TearDown to put back.
        m_oldBoxes = SetMessageBoxHook([this](const MessageBoxRecord& box) {
            m_boxes.push_back(box.text);
            return IDOK;
        });
        m_oldHelp = SetHelpHook([this](const std::string& file, UINT command) {
            m_help.push_back({file, command});
            return TRUE;
        });
        StartApp();
    }

    // The application goes first, while the hooks still point at this fixture; what it reports
    // while closing is then recorded here and not passed to the old hooks.
    void TearDown() override {
        StopApp();
        (void)SetMessageBoxHook(m_oldBoxes);
        (void)SetHelpHook(m_oldHelp);
    }

    // Also used in the middle of a test, after StopApp, to get a fresh main window. It sets
    // m_frame, m_hWnd and m_window anew, so pointers taken from an earlier window must not be kept
    // across it.
    void StartApp() {
        ServiceOptions options;
        options.nListenPort = 0;  // no listening socket: nothing here needs one
        m_app = std::make_unique<CFingerApp>(options);
        ASSERT_TRUE(m_app->InitInstance());
        m_frame = m_app->m_pMainWnd;
        ASSERT_NE(m_frame, nullptr);
        // Kept as a plain handle, so that a test can still ask IsWindow about it once the window
        // has been destroyed.
        m_hWnd = m_frame->GetSafeHwnd();
        m_window = qobject_cast<QMainWindow*>(m_frame->GetWidget());
        ASSERT_NE(m_window, nullptr);
    }

    void StopApp() {
        m_app.reset();  // takes the main window with it when it is still there
        m_frame = nullptr;
        m_window = nullptr;
    }

    // Needed before each simulated shortcut: Qt matches a window's shortcuts only while that
    // window is active.
    void Activate() {
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }

    // The menu entry that sends the command, found in the window's own menu bar.
    QAction* MenuAction(UINT id) const {
        // A top entry without a menu of its own counts as an empty list, and separators are passed
        // over before their data is compared. An id that matches no entry gives null.
        for (QAction* top : m_window->menuBar()->actions()) {
            for (QAction* entry :
                 top->menu() != nullptr ? top->menu()->actions() : QList<QAction*>{}) {
                if (!entry->isSeparator() && entry->data().toUInt() == id) {
                    return entry;
                }
            }
        }
        return nullptr;
    }

    // Binary mode keeps each carriage return as written, which the check of the session's end
    // depends on. A log that does not exist yet reads as an empty string.
    std::string LogText() const {
        std::ifstream in("Tolva.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Declared first and so destroyed last, after the application and everything else that may
    // still use the directory.
    TempDir m_dir{"tolva-shell"};
    MessageBoxHook m_oldBoxes;
    HelpHook m_oldHelp;
    std::vector<std::string> m_boxes;
    std::vector<HelpRequest> m_help;
    std::unique_ptr<CFingerApp> m_app;
    CFrameWnd* m_frame = nullptr;
    HWND m_hWnd = 0;
    QMainWindow* m_window = nullptr;
};

TEST_F(ShellTest, MainWindowIsTitledAsTheFlashPrimitivesFindIt) {
    EXPECT_STREQ(m_frame->GetTitle(), "Tolva - Finger Server");
    EXPECT_EQ(m_window->windowTitle().toStdString(), "Tolva - Finger Server");
    // Looks the window up by the shared title constant, so changing the title without the
    // constant, or the reverse, fails here.
    EXPECT_EQ(FindWindowA(nullptr, g_szMainTitle), m_hWnd);
    EXPECT_NE(m_frame->GetActiveView(), nullptr);
    EXPECT_TRUE(m_window->isVisible());
}

// Three lists of strings are compared: the expected menu, the resource table and the menu bar on
// screen. Flattening them makes one comparison cover texts, ids, separators and order, and a
// failure prints both lists.
TEST_F(ShellTest, MenuEntriesAndIdsInOrder) {
    struct Entry {
        const char* text;  // null: separator
        UINT id;
    };
    struct Menu {
        const char* title;
        std::vector<Entry> entries;
    };
    const std::vector<Menu> expected = {
        {"&Tolva",
         {{"&Minimize", 32776},
          {nullptr, 0},
          {"Beeper", 32779},
          {nullptr, 0},
          {"DNS Lookup", 32780},
          {nullptr, 0},
          {"Flash", 32781},
          {nullptr, 0},
          {"E&xit", 57665},
          {nullptr, 0}}},
        {"&Help",
         {{"Contents", 57671},
          {nullptr, 0},
          {"General Help", 32768},
          {nullptr, 0},
          {"About Tolva....", 57664},
          {nullptr, 0}}},
    };
    // For example, "Beeper" with 32779 becomes "Beeper 32779", while a null text becomes "---"
    // whatever its id. Menu titles are put in brackets, as in "[&Help]", so they cannot be
    // mistaken for entries.
    auto describe = [](const char* text, UINT id) {
        return text == nullptr ? std::string("---") : std::string(text) + " " + std::to_string(id);
    };
    std::vector<std::string> want;
    for (const Menu& m : expected) {
        want.push_back(std::string("[") + m.title + "]");
        for (const Entry& e : m.entries) {
            want.push_back(describe(e.text, e.id));
        }
    }

    // The table the program carries, and the menu bar the window shows from it.
    std::vector<std::string> table;
    const MenuResource* menu = FindMenuResource(IDR_MAINFRAME);
    ASSERT_NE(menu, nullptr);
    for (std::size_t p = 0; p < menu->popupCount; ++p) {
        table.push_back(std::string("[") + menu->popups[p].title + "]");
        for (std::size_t e = 0; e < menu->popups[p].entryCount; ++e) {
            table.push_back(
                describe(menu->popups[p].entries[e].text, menu->popups[p].entries[e].id));
        }
    }
    EXPECT_EQ(table, want);

    std::vector<std::string> shown;
    for (QAction* top : m_window->menuBar()->actions()) {
        shown.push_back("[" + top->text().toStdString() + "]");
        ASSERT_NE(top->menu(), nullptr);
        for (QAction* entry : top->menu()->actions()) {
            // The separator test comes first, so that a separator yields the same "---" that
            // describe gives for a null text.
            shown.push_back(entry->isSeparator() ? "---"
                                                 : describe(entry->text().toStdString().c_str(),
                                                            entry->data().toUInt()));
        }
    }
    EXPECT_EQ(shown, want);
}

TEST_F(ShellTest, ContentsAndF1AskForTheSameHelpFile) {
    const std::string program = GetModuleFileName();
    // The help file is expected beside the program: "/a/b/prog" is cut at its last slash and gives
    // "/a/b/Tolva.hlp".
    const std::string expectedFile = program.substr(0, program.rfind('/')) + "/Tolva.hlp";

    MenuAction(ID_DEFAULT_HELP)->trigger();
    // Waiting for exactly one request before pressing F1 ties the first record to the menu and the
    // second to the key.
    PumpUntil([&] { return m_help.size() == 1; }, std::chrono::seconds(10), "help from the menu");
    Activate();
    QTest::keyClick(m_window, Qt::Key_F1);
    PumpUntil([&] { return m_help.size() == 2; }, std::chrono::seconds(10), "help from F1");

    const std::vector<HelpRequest> want = {{expectedFile, HELP_FINDER},
                                           {expectedFile, HELP_FINDER}};
    EXPECT_EQ(m_help, want);
}

TEST_F(ShellTest, MinimizeResetsTheFlashAndMinimizes) {
    struct Case {
        const char* how;
        bool key;
    };
    // The first round leaves the window minimized, so each round restores it before starting.
    for (const Case& c : {Case{"menu", false}, Case{"Alt+M", true}}) {
        (void)ShowWindow(m_hWnd, SW_RESTORE);
        m_app->Settings().m_nFlashRadio = IDC_FLASH_ON;
        FlashOnce(m_app->Settings());
        // Makes sure the window really is flashed beforehand; without this the later EXPECT_FALSE
        // would also pass if FlashOnce had done nothing.
        ASSERT_TRUE(IsWindowFlashed(m_hWnd));
        if (c.key) {
            Activate();
            QTest::keyClick(m_window, Qt::Key_M, Qt::AltModifier);
        } else {
            MenuAction(ID_MINIMIZE)->trigger();
        }
        PumpUntil([&] { return IsIconic(m_hWnd) != FALSE; }, std::chrono::seconds(10), c.how);
        EXPECT_FALSE(IsWindowFlashed(m_hWnd)) << c.how;
        EXPECT_NE(m_frame->GetActiveView(), nullptr) << c.how;
    }
}

// Every dialog command opens its dialog modally, owned by the main window.
TEST_F(ShellTest, DialogCommandsOpenTheirDialogs) {
    struct Case {
        UINT command;
        const char* caption;
    };
    const Case cases[] = {
        {ID_BEEPER, "Beep on Connect"},
        {ID_DNS_LOOKUP, "LOOKUP - Finger client Host information"},
        {ID_FLASH, "FLASH"},
        {ID_GENERAL_HELP, "General Help"},
        {ID_APP_ABOUT, "About Tolva"},
    };
    for (const Case& c : cases) {
        std::string caption;
        QWidget* owner = nullptr;
        QTimer closer;
        // The timer fires inside the dialog's own modal loop, where the test's code cannot run
        // otherwise. Caption and owner are read before Escape, as the dialog may be gone
        // afterwards, and the timer is stopped first so that Escape is sent only once per command.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                caption = modal->windowTitle().toStdString();
                owner = modal->parentWidget();
                closer.stop();
                QTest::keyClick(modal, Qt::Key_Escape);
            }
        });
        closer.start(5);
        QAction* entry = MenuAction(c.command);
        ASSERT_NE(entry, nullptr) << c.caption;
        entry->trigger();
        // Both halves are needed: with no dialog open yet there is no modal widget either, so the
        // caption shows that one did come up and the second half that it has closed.
        PumpUntil([&] { return !caption.empty() && QApplication::activeModalWidget() == nullptr; },
                  std::chrono::seconds(10), c.caption);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(owner, m_window) << c.caption;
        // Escape must end the dialog alone and leave the main window standing.
        EXPECT_TRUE(IsWindow(m_hWnd)) << c.caption;
    }
}

// Exit, Alt+X and the close box all destroy the view, which writes the session's end.
TEST_F(ShellTest, ExitAltXAndTheCloseBoxShutDownAlike) {
    enum How { kExitMenu, kAltX, kCloseBox };
    for (How how : {kExitMenu, kAltX, kCloseBox}) {
        // The first way uses the application SetUp started; the others need a new one, since the
        // way before has destroyed the main window.
        if (how != kExitMenu) {
            StopApp();
            StartApp();
        }
        // The log may already hold text from the start and from earlier rounds, so only what is
        // added after this point is examined.
        const std::string before = LogText();
        switch (how) {
            case kExitMenu:
                MenuAction(ID_APP_EXIT)->trigger();
                break;
            case kAltX:
                Activate();
                QTest::keyClick(m_window, Qt::Key_X, Qt::AltModifier);
                break;
            case kCloseBox:
                m_window->close();
                break;
        }
        PumpUntil([&] { return !IsWindow(m_hWnd); }, std::chrono::seconds(10), "main window gone");
        EXPECT_EQ(m_frame->GetActiveView(), nullptr) << how;
        const std::string added = LogText().substr(before.size());
        // rfind with position 0 can match only at the start, so this is a prefix test: the totals
        // line must come first, followed by the session's end, and what follows "Session " is left
        // open.
        EXPECT_EQ(
            added.rfind("***Tolva Total connections=0\r\r\n***Tolva (v3.00): **END Session ", 0),
            0u)
            << how << ": " << added;
    }
}

}  // namespace
