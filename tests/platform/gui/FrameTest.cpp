/*
 * Opens a main frame through a document template and checks what a user or another caller can do
 * with it: menus, accelerators, command routing, closing, lookup by title, minimizing, dialogs and
 * icons. The document, view, frame and application classes append a word to g_events from their
 * handlers, and the document and view also from their destructors, so one log shows who acted and
 * in what order. Sent messages have finished when the call returns, while posted ones need
 * PumpUntil or the application's Run loop before their effect can be checked.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Dialog.h"
#include "DocTemplate.h"
#include "Document.h"
#include "FormView.h"
#include "FrameWnd.h"
#include "GuiTestResources.h"
#include "ListBox.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "Pump.h"
#include "System.h"
#include "WinApp.h"

namespace {

// Shared by all tests in the program run. Destructors write here too, so a test that compares the
// whole log has to clear it first.
std::vector<std::string> g_events;

constexpr UINT kCmdAll = 1001;    // handled by view, document, frame and application
constexpr UINT kCmdDoc = 1002;    // document, frame, application
constexpr UINT kCmdFrame = 1003;  // frame, application
constexpr UINT kCmdApp = 1004;    // application only
constexpr UINT kCmdNone = 1005;

class TestView : public CFormView {
  public:
    TestView() : CFormView(kFormId) {}
    ~TestView() override { g_events.push_back("view destroyed"); }
    void OnInitialUpdate() override { g_events.push_back("initial update"); }
    void OnAll() { g_events.push_back("view"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestView, CFormView)
ON_COMMAND(kCmdAll, OnAll)
END_MESSAGE_MAP()

class TestDoc : public CDocument {
  public:
    ~TestDoc() override { g_events.push_back("document destroyed"); }
    void OnCmd() { g_events.push_back("document"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestDoc, CDocument)
ON_COMMAND(kCmdAll, OnCmd)
ON_COMMAND(kCmdDoc, OnCmd)
END_MESSAGE_MAP()

class TestFrame : public CFrameWnd {
  public:
    void OnCmd() { g_events.push_back("frame"); }
    void OnMinimize() { g_events.push_back("minimize"); }
    // Sends rather than posts, so the frame is asked to close while the Exit command is still
    // being handled.
    void OnExit() { (void)SendMessage(WM_CLOSE); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestFrame, CFrameWnd)
ON_COMMAND(kCmdAll, OnCmd)
ON_COMMAND(kCmdDoc, OnCmd)
ON_COMMAND(kCmdFrame, OnCmd)
ON_COMMAND(kCmdMinimize, OnMinimize)
ON_COMMAND(kCmdExit, OnExit)
ON_COMMAND(kCmdHelp, OnHelpFinder)
END_MESSAGE_MAP()

class TestApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        AddDocTemplate(CSingleDocTemplate::Make<TestDoc, TestFrame, TestView>(kFrameId));
        OnFileNew();
        // The close is posted, not sent, so the message waits in the queue until the loop in Run
        // takes it. Sending it would close the frame before the loop had started. closeAtOnce must
        // therefore be set before Run is called.
        if (m_pMainWnd != nullptr && closeAtOnce) {
            (void)PostMessageA(m_pMainWnd->GetSafeHwnd(), WM_CLOSE, 0, 0);
        }
        return TRUE;
    }
    void OnCmd() { g_events.push_back("application"); }
    bool closeAtOnce = false;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(kCmdAll, OnCmd)
ON_COMMAND(kCmdDoc, OnCmd)
ON_COMMAND(kCmdFrame, OnCmd)
ON_COMMAND(kCmdApp, OnCmd)
END_MESSAGE_MAP()

// An application whose main frame is open, made the way the program makes it.
class FrameFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        UseGuiTestResources();
        // Drops what the destructors of an earlier test logged. It has to come before OnFileNew,
        // because tests count on finding "initial update" as the one entry left by set-up.
        g_events.clear();
        // Repeats the first two steps of InitInstance by hand, so a frame is open without Run and
        // each test pumps messages itself.
        app.AddDocTemplate(CSingleDocTemplate::Make<TestDoc, TestFrame, TestView>(kFrameId));
        app.OnFileNew();
        ASSERT_NE(app.m_pMainWnd, nullptr);
        frame = app.m_pMainWnd;
        window = qobject_cast<QMainWindow*>(frame->GetWidget());
        ASSERT_NE(window, nullptr);
    }
    // Hooks set by the tests capture their local variables by reference, so a hook left in place
    // would refer to dead objects in the next test.
    void TearDown() override { SetHelpHook({}); }

  public:
    // These members are public because the closing test reaches them through a FrameFixture
    // reference inside lambdas. Protected access from the derived test class would not compile
    // through a base reference.
    TestApp app;
    CFrameWnd* frame = nullptr;
    QMainWindow* window = nullptr;
};

}  // namespace

TEST_F(FrameFixture, TitleIconAndInitialUpdateBeforeShowing) {
    // The frame's string resource is "Finger Server\nTolva\n", and the title shows the two names
    // the other way round, joined by a dash.
    EXPECT_STREQ(frame->GetTitle(), "Tolva - Finger Server");
    EXPECT_EQ(window->windowTitle(), "Tolva - Finger Server");
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(g_events, std::vector<std::string>{"initial update"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->findChild<QStatusBar*>(), nullptr);
    EXPECT_TRUE(window->findChildren<QToolBar*>().isEmpty());
    ASSERT_NE(frame->GetActiveView(), nullptr);
    EXPECT_NE(dynamic_cast<CListBox*>(frame->GetActiveView()->GetDlgItem(kListId)), nullptr);
}

TEST_F(FrameFixture, MenuEntriesAndIdsInOrder) {
    using Entry = std::pair<std::string, UINT>;  // separators as ("", 0)
    std::vector<std::pair<std::string, std::vector<Entry>>> menus;
    for (QAction* top : window->menuBar()->actions()) {
        ASSERT_NE(top->menu(), nullptr);
        std::vector<Entry> entries;
        for (QAction* a : top->menu()->actions()) {
            // Separators are reduced to an empty text and id 0, the same form the expected list
            // uses. Other entries carry their command id in the action's data, and their text
            // keeps the ampersand that marks the mnemonic.
            entries.emplace_back(a->isSeparator() ? "" : a->text().toStdString(),
                                 a->isSeparator() ? 0 : a->data().toUInt());
        }
        menus.emplace_back(top->text().toStdString(), entries);
    }
    // Comparing whole vectors also checks order and count, including the separator that ends each
    // menu.
    const decltype(menus) expected = {
        {"&Tolva", {{"&Minimize", kCmdMinimize}, {"", 0}, {"E&xit", kCmdExit}, {"", 0}}},
        {"&Help", {{"Contents", kCmdHelp}, {"", 0}, {"About Tolva....", kCmdAbout}, {"", 0}}},
    };
    EXPECT_EQ(menus, expected);
}

TEST_F(FrameFixture, AcceleratorsAndMenuEntriesPostTheirCommands) {
    std::vector<std::string> helpFiles;
    SetHelpHook([&](const std::string& file, UINT command) {
        EXPECT_EQ(command, HELP_FINDER);
        helpFiles.push_back(file);
        return TRUE;
    });
    // Accelerators are actions attached to the window itself, apart from the menu entries, so they
    // are looked up by shortcut among the window's own actions. The result is null when no action
    // has the keys.
    auto accelerator = [&](const QKeySequence& keys) -> QAction* {
        for (QAction* a : window->actions()) {
            if (a->shortcut() == keys) {
                return a;
            }
        }
        return nullptr;
    };
    QAction* altM = accelerator(QKeySequence(Qt::ALT | Qt::Key_M));
    QAction* f1 = accelerator(QKeySequence(Qt::Key_F1));
    ASSERT_NE(altM, nullptr);
    ASSERT_NE(f1, nullptr);
    // Alt+X is looked up but not triggered, since its command would close the frame the rest of
    // the test needs.
    ASSERT_NE(accelerator(QKeySequence(Qt::ALT | Qt::Key_X)), nullptr);

    altM->trigger();
    // The one entry is "initial update" from set-up. The command adds the second once the queue is
    // pumped.
    EXPECT_TRUE(g_events.size() == 1);  // posted: nothing runs inside the toolkit's handling
    ASSERT_TRUE(PumpUntil([] { return g_events.size() == 2; }));
    EXPECT_EQ(g_events.back(), "minimize");

    // F1 and Help > Contents ask for the same file.
    f1->trigger();
    // Menu 1 is Help and its entry 0 is Contents, following the order of the resource table.
    window->menuBar()->actions().at(1)->menu()->actions().at(0)->trigger();
    ASSERT_TRUE(PumpUntil([&] { return helpFiles.size() == 2; }));
    EXPECT_EQ(helpFiles[0], helpFiles[1]);
    EXPECT_EQ(helpFiles[0], app.GetHelpFilePath());
}

TEST_F(FrameFixture, CommandsGoViewDocumentFrameApplication) {
    struct Case {
        UINT id;
        const char* handler;  // null: nobody
    };
    for (const Case& c :
         {Case{kCmdAll, "view"}, Case{kCmdDoc, "document"}, Case{kCmdFrame, "frame"},
          Case{kCmdApp, "application"}, Case{kCmdNone, nullptr}}) {
        g_events.clear();
        // Each id is handled one step further along the chain than the one before. kCmdAll has a
        // handler in all four classes, yet the log must hold just "view": the first handler found
        // ends the search. kCmdDoc is missing from the view's map and so stops at the document.
        // kCmdNone is in none of the four maps, so the result is FALSE and the log stays empty.
        LRESULT handled = frame->SendMessage(WM_COMMAND, c.id);
        EXPECT_EQ(handled, c.handler != nullptr ? TRUE : FALSE) << c.id;
        EXPECT_EQ(g_events, c.handler != nullptr ? std::vector<std::string>{c.handler}
                                                 : std::vector<std::string>{})
            << c.id;
    }
}

TEST_F(FrameFixture, CloseBoxExitAndWmCloseTakeTheSamePath) {
    struct Case {
        const char* how;
        std::function<void(FrameFixture&)> close;
    };
    const Case cases[] = {
        {"WM_CLOSE", [](FrameFixture& f) { f.frame->SendMessage(WM_CLOSE); }},
        {"close box", [](FrameFixture& f) { f.window->close(); }},
        {"Exit command", [](FrameFixture& f) { f.frame->PostMessage(WM_COMMAND, kCmdExit); }},
    };
    for (const Case& c : cases) {
        // The previous case destroyed its frame, so the second and third cases open a new one from
        // the template already registered with the application.
        if (frame == nullptr) {
            g_events.clear();
            app.OnFileNew();
            frame = app.m_pMainWnd;
            window = qobject_cast<QMainWindow*>(frame->GetWidget());
        }
        // The handle is copied before closing, because the wait below needs it after the window is
        // gone.
        const HWND hWnd = frame->GetSafeHwnd();
        g_events.clear();
        c.close(*this);
        // The Exit case merely posts its command, so its closing takes place inside this wait. The
        // third argument names the case if the time runs out.
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hWnd); }, std::chrono::seconds(10), c.how));
        // The log was cleared just before closing, so it must hold these two entries and no
        // others, with the view going before its document.
        EXPECT_EQ(g_events, (std::vector<std::string>{"view destroyed", "document destroyed"}))
            << c.how;
        EXPECT_EQ(frame->GetActiveView(), nullptr);
        EXPECT_EQ(FindWindowA(nullptr, "Tolva - Finger Server"), 0u) << c.how;
        // The frame object is still read above after its window has gone, so it is deleted only
        // here. The exchange makes m_pMainWnd null before the destructor runs and leaves it null
        // for the next OnFileNew.
        delete std::exchange(app.m_pMainWnd, nullptr);
        frame = nullptr;
    }
}

TEST_F(FrameFixture, FindWindowMatchesFramesByExactTitleOnly) {
    QWidget box;  // a top-level window that is no frame, carrying the same title
    box.setWindowTitle("Tolva - Finger Server");
    box.show();
    // Two visible top-level windows now share the title, and the frame has to be the one found.
    // The next check shows that the class name plays no part in the match.
    EXPECT_EQ(FindWindowA(nullptr, "Tolva - Finger Server"), frame->GetSafeHwnd());
    EXPECT_EQ(FindWindowA("AnyClass", "Tolva - Finger Server"), frame->GetSafeHwnd());
    // One letter short, different case, a mere prefix and the empty title: none may match.
    for (const char* other : {"Tolva - Finger Serve", "tolva - finger server", "Tolva", ""}) {
        EXPECT_EQ(FindWindowA(nullptr, other), 0u) << other;
    }
    // The lookup must follow the current title, so the old one stops matching at once.
    frame->SetWindowText("Renamed");
    EXPECT_EQ(FindWindowA(nullptr, "Tolva - Finger Server"), 0u);
    EXPECT_EQ(FindWindowA(nullptr, "Renamed"), frame->GetSafeHwnd());
}

TEST_F(FrameFixture, MinimizeByHandle) {
    EXPECT_FALSE(IsIconic(frame->GetSafeHwnd()));
    // The result tells whether the window was visible before the call, not whether the call
    // worked. A null handle gives FALSE.
    EXPECT_TRUE(ShowWindow(frame->GetSafeHwnd(), SW_MINIMIZE));  // it was visible
    EXPECT_TRUE(IsIconic(frame->GetSafeHwnd()));
    ShowWindow(frame->GetSafeHwnd(), SW_RESTORE);
    EXPECT_FALSE(IsIconic(frame->GetSafeHwnd()));
    EXPECT_FALSE(ShowWindow(0, SW_MINIMIZE));
}

TEST_F(FrameFixture, DialogWithoutParentIsOwnedByTheMainWindow) {
    CDialog dlg(kDialogId);
    QWidget* owner = nullptr;
    // DoModal blocks until the dialog closes, so the callback that will close it has to be
    // registered first. The owner is noted inside the callback, while the dialog's widget surely
    // exists.
    WhenModal([&](QWidget* d) {
        owner = d->parentWidget();
        d->close();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(owner, window);
}

TEST(Application, RunEndsWhenTheMainFrameIsDestroyed) {
    UseGuiTestResources();
    g_events.clear();
    TestApp app;
    app.closeAtOnce = true;
    // A watchdog: a loop that never ends fails the test instead of hanging it.
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        // Should the loop hang, it ends after ten seconds with code 99, which fails the check for
        // 0 as well as the flag.
        QCoreApplication::exit(99);
    });
    watchdog.start(10000);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // "initial update" shows that Run itself called InitInstance, as the test never does. The rest
    // is the order of destruction seen when a frame is closed by hand.
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"initial update", "view destroyed", "document destroyed"}));
}

TEST(Application, HeadlessFrameIsNeverShown) {
    UseGuiTestResources();
    // Set before the frame is made, and reset only after the inner block has destroyed the
    // application, so the frame lives its whole life headless.
    SetHeadless(true);
    {
        TestApp app;
        app.AddDocTemplate(CSingleDocTemplate::Make<TestDoc, TestFrame, TestView>(kFrameId));
        app.OnFileNew();
        ASSERT_NE(app.m_pMainWnd, nullptr);
        EXPECT_FALSE(app.m_pMainWnd->GetWidget()->isVisible());
        ShowWindow(app.m_pMainWnd->GetSafeHwnd(), SW_MINIMIZE);
        // The minimized state is kept for a window that is not on screen, and setting it must not
        // make the window visible.
        EXPECT_TRUE(IsIconic(app.m_pMainWnd->GetSafeHwnd()));
        EXPECT_FALSE(app.m_pMainWnd->GetWidget()->isVisible());
    }
    SetHeadless(false);
}

TEST_F(FrameFixture, EveryWindowCarriesTheProgramIcon) {
    // A box with no owner at all, as the start-up boxes are, and a dialog's window.
    const QIcon program = window->windowIcon();
    ASSERT_FALSE(program.isNull());
    QWidget ownerless;
    // A widget with no icon of its own falls back to the application's icon, so the cache keys are
    // equal. The frame's icon may be a separate object with the same picture, so that one is
    // compared by pixels at size 16.
    EXPECT_EQ(ownerless.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().pixmap(16).toImage(), program.pixmap(16).toImage());
}

// F1 in the box about a missing Finger.dat asks the application's help for that file's part,
// and the box stays until OK.
TEST_F(FrameFixture, F1InABoxAboutFingerDatAsksForItsPartOfTheGuide) {
    std::vector<std::pair<std::string, UINT>> asked;
    SetHelpHook([&](const std::string& file, UINT command) {
        asked.emplace_back(file, command);
        return TRUE;
    });
    bool stillOpen = false;
    WhenModal([&](QWidget* box) {
        // Keys normally go to the widget with the focus. The box itself stands in when none of its
        // children has it.
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(focus, &f1);
        // sendEvent returns after the key has been handled, so this shows whether F1 closed the
        // box. It must be read before OK is clicked, which does close it.
        stillOpen = QApplication::activeModalWidget() == box;
        ButtonNamed(box, "OK")->click();
    });
    EXPECT_EQ(AfxMessageBox("Error: Can not read Finger.dat file. (F1 for help)", MB_ICONSTOP),
              IDOK);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, app.GetHelpFilePath());
    // The box asks with HELP_CONTEXT, unlike the Help menu and the F1 accelerator of the frame,
    // which ask for the same file with HELP_FINDER.
    EXPECT_EQ(asked[0].second, HELP_CONTEXT);
}
