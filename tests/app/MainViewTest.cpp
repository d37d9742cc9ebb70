// The service's form view as the window shows it: the list box, the counter field, the
// notice box and the reply alert, and the commands that reach the service through it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DocTemplate.h"
#include "Document.h"
#include "FingerService.h"
#include "FrameWnd.h"
#include "ListBox.h"
#include "LoopbackPeer.h"
#include "MainView.h"
#include "MessageBox.h"
#include "OptionSettings.h"
#include "Pump.h"
#include "Resource.h"
#include "Resources.h"
#include "RunTime.h"
#include "System.h"
#include "TempDir.h"
#include "TolvaResources.h"
#include "WinMain.h"

namespace {

constexpr std::time_t kNow = 915267900;  // Sat Jan 02 09:05:00 1999 UTC

// Each test gets a whole program window, kept hidden: a frame made by the template, with the view
// inside it and the service behind the view. Boxes, beeps and the clock are process-wide hooks, so
// SetUp keeps the old ones and TearDown puts them back; the new box and beep hooks capture this
// and must not outlive the fixture.
class MainViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected lines hold a formatted time, so the zone is fixed; tzset makes the C
        // library take the new TZ.
        setenv("TZ", "UTC", 1);
        tzset();
        m_dir.Enter();
        // Written by relative name, hence after m_dir.Enter() and before the view exists. Its one
        // section passes validation: two brackets, an even number, make one name, it is [default],
        // and its 9 characters are within the limit of 22.
        std::ofstream("Finger.dat", std::ios::binary) << "[default]\r\nNobody.\r\n";
        SetResourceTable(&TolvaResources());
        m_oldBoxes = SetMessageBoxHook([this](const MessageBoxRecord& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
        m_oldBeeps = SetBeepHook([this](UINT type) { m_beeps.push_back(type); });
        m_oldClock = SetPlatformClock({[] { return kNow; }, nullptr, nullptr});
        m_options.nListenPort = FreePort();
        COptionSettings& settings = m_settings;
        // Options are captured by value, settings by reference: the alert test changes m_settings
        // after the view is made and expects the view to follow.
        const ServiceOptions options = m_options;
        m_template = std::make_unique<CSingleDocTemplate>(
            IDR_MAINFRAME, [] { return new CDocument; }, [] { return new CFrameWnd; },
            [options, &settings] { return new CMainView(options, settings); });
        m_frame = m_template->OpenDocumentFile(SW_HIDE);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // m_frame for null.
        ASSERT_NE(m_frame, nullptr);
        m_view = static_cast<CMainView*>(m_frame->GetActiveView());
    }

    void TearDown() override {
        // The window goes while the hooks are still in place, so a box or beep on closing lands in
        // the vectors and waits for nobody.
        if (m_frame != nullptr) {
            (void)m_frame->DestroyWindow();
            delete m_frame;
        }
        SetPlatformClock(m_oldClock);
        (void)SetBeepHook(m_oldBeeps);
        SetMessageBoxHook(m_oldBoxes);
    }

    std::vector<std::string> List() const {
        auto* list = static_cast<CListBox*>(m_view->GetDlgItem(IDC_ACTIVITY_LIST));
        std::vector<std::string> lines;
        for (int i = 0; i < list->GetCount(); ++i) {
            lines.push_back(list->GetLine(i));
        }
        return lines;
    }

    std::string Counter() const {
        return m_view->GetDlgItem(IDC_CONNECTION_COUNTER)->GetWindowText();
    }

    TempDir m_dir{"tolva-form"};
    MessageBoxHook m_oldBoxes;
    BeepHook m_oldBeeps;
    PlatformClock m_oldClock;
    std::vector<MessageBoxRecord> m_boxes;
    std::vector<UINT> m_beeps;
    ServiceOptions m_options;
    // Declared before m_template, so it is destroyed after the template whose factory refers to
    // it.
    COptionSettings m_settings;
    std::unique_ptr<CSingleDocTemplate> m_template;
    CFrameWnd* m_frame = nullptr;
    CMainView* m_view = nullptr;
};

TEST_F(MainViewTest, TheServiceStartsWithTheFormAndItsLinesGoToTheListNewestOnTop) {
    ASSERT_NE(m_view->GetService(), nullptr);
    // Top of the list first, so this reads backwards in time: the names count was written first,
    // the blank line last.
    const std::vector<std::string> start = {
        "                   ",
        "***  Tolva (v3.00) - Finger Server Started on port #" +
            std::to_string(m_options.nListenPort) + "  ***",
        "Current (Start Up) Time is: Sat Jan 02 09:05:00 1999\n",
        "WinSock Initialized",
        "File Status(finger.dat): NO ERRORS",
        "There are: 0 [USER] names in finger.dat file"};
    EXPECT_EQ(List(), start);
    EXPECT_EQ(Counter(), "00000");  // the template's text until the first connection

    LoopbackPeer peer(m_options.nListenPort);
    ASSERT_TRUE(peer.Send("x\r\n"));
    // The count alone could be reached while the reply is still under way; waiting for the client
    // socket to be null as well lets the closing line get into the list.
    ASSERT_TRUE(PumpUntil([&] {
        return m_view->GetService()->GetConnectionCount() == 1 &&
               m_view->GetService()->GetClientSocket() == nullptr;
    }));
    EXPECT_EQ(Counter(), "00001");
    // Six lines of the session lie on the six of the start. Index 0 is the newest and index 5 the
    // session's first.
    ASSERT_EQ(List().size(), start.size() + 6);
    EXPECT_EQ(List()[0], "Tolva closed connection.");
    EXPECT_EQ(List()[5], "     ");
}

TEST_F(MainViewTest, ListTakesNewLinesOnTopAndClearsWhole) {
    m_view->ClearList();
    EXPECT_TRUE(List().empty());
    m_view->ClearList();  // on an empty list: nothing
    m_view->AddLine("one", kPriorityInfo);
    m_view->AddLine("two", kPriorityInfo);
    m_view->AddLine("three\n", kPriorityInfo);
    EXPECT_EQ(List(), (std::vector<std::string>{"three\n", "two", "one"}));
    m_view->ClearList();
    EXPECT_TRUE(List().empty());
}

TEST_F(MainViewTest, TheCounterFieldShowsAtLeastFiveDigits) {
    struct Case {
        int count;
        const char* text;
    } cases[] = {{1, "00001"}, {50, "00050"}, {99999, "99999"}, {100000, "100000"}};
    for (const auto& c : cases) {
        m_view->ShowConnectionCount(c.count);
        EXPECT_EQ(Counter(), c.text);
    }
}

TEST_F(MainViewTest, ANoticeIsABoxOnTopWithItsOwnTitleAndOkOnly) {
    m_boxes.clear();
    EXPECT_EQ(m_view->ShowNotice("*IP [192.0.2.7] = host", "Tolva Msg#1: x "), IDOK);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "*IP [192.0.2.7] = host");
    EXPECT_EQ(m_boxes[0].caption, "Tolva Msg#1: x ");
    EXPECT_EQ(m_boxes[0].style, MB_OK | MB_TOPMOST);
}

TEST_F(MainViewTest, TheReplyAlertFlashesTheTitleBarAndPlaysTheChosenSound) {
    const HWND hWnd = m_frame->GetSafeHwnd();
    // Off is tried first: once the window has been flashed, IsWindowFlashed could no longer show
    // that Off does nothing.
    m_settings.m_nFlashRadio = IDC_FLASH_OFF;
    m_view->FlashOnce();
    EXPECT_FALSE(IsWindowFlashed(hWnd));
    m_settings.m_nFlashRadio = IDC_FLASH_ON;
    m_view->FlashOnce();
    EXPECT_TRUE(IsWindowFlashed(hWnd));
    m_settings.m_nBeepSound = 3;
    m_view->PlayBeep();
    // The vector is compared whole, so a beep left over from the start-up would fail this as well.
    EXPECT_EQ(m_beeps, (std::vector<UINT>{0x30}));
}

TEST_F(MainViewTest, TheReloadCommandReachesTheServiceThroughTheFrame) {
    (void)PostMessageA(m_frame->GetSafeHwnd(), WM_COMMAND, ID_APP_RELOAD, 0);  // as SIGHUP does
    // Posting only queues the command, so the loop has to run. The start left six lines; a seventh
    // shows the reload has begun to write.
    ASSERT_TRUE(PumpUntil([&] { return List().size() > 6; }, std::chrono::seconds(10), "reload"));
    EXPECT_EQ(List()[2], "***Finger.dat reloaded, Time: Sat Jan 02 09:05:00 1999\n");
}

}  // namespace
