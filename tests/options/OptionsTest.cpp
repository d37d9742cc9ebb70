// The alert and lookup options: the primitives, and the three dialogs driven as a user does.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BeeperDlg.h"
#include "FlashDlg.h"
#include "FrameWnd.h"
#include "LookupDlg.h"
#include "ModalScript.h"
#include "Options.h"
#include "Resource.h"
#include "System.h"
#include "TolvaResources.h"

namespace {

// Gives each test fresh option values and records the type of each beep in m_beeps instead of
// relying on audible sound. Tests change m_settings directly or through a dialog built on it, then
// check the settings, the recorded beeps or the flash state of a window.
class OptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetResourceTable(&TolvaResources());
        ResetOptions();
        m_previousHook = SetBeepHook([this](UINT type) { m_beeps.push_back(type); });
    }
    // The hook installed in SetUp captures this, so the previous one has to go back before the
    // fixture is destroyed; a later beep would otherwise write into a dead vector.
    void TearDown() override { (void)SetBeepHook(m_previousHook); }

    // The values as the program starts with them.
    void ResetOptions() { m_settings = COptionSettings(); }

    // A main window carrying the title the flash primitives look for.
    static std::unique_ptr<CFrameWnd> MakeMainFrame() {
        auto frame = std::make_unique<CFrameWnd>();
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
        // failure the frame is still returned and the test goes on.
        EXPECT_TRUE(frame->LoadFrame(IDR_MAINFRAME));
        EXPECT_STREQ(frame->GetTitle(), g_szMainTitle);
        return frame;
    }

    COptionSettings m_settings;  // what the dialogs set and the primitives read
    std::vector<UINT> m_beeps;
    BeepHook m_previousHook;
};

TEST_F(OptionsTest, PlayBeepPlaysTheSelectedSoundWhateverTheBeepFlag) {
    struct Case {
        int sound;
        std::vector<UINT> played;
    };
    // Sounds 1 to 4 each give one beep type, so 3 must record exactly {0x30}. Zero and the values
    // just outside the range, 5 and -1, must record nothing. The beep flag is held at 0
    // throughout, which shows that it does not gate PlayBeep.
    const Case cases[] = {
        {0, {}}, {1, {0x00}}, {2, {0x40}}, {3, {0x30}}, {4, {0x20}}, {5, {}}, {-1, {}},
    };
    for (const Case& c : cases) {
        m_beeps.clear();
        m_settings.m_nBeepSound = c.sound;
        m_settings.m_bBeepOn = 0;
        PlayBeep(m_settings);
        EXPECT_EQ(m_beeps, c.played) << "sound " << c.sound;
    }
}

TEST_F(OptionsTest, FlashingOffLeavesTheTitleBarAlone) {
    // Neither a missing main window nor a present one makes a difference with flashing Off.
    FlashOnce(m_settings);
    FlashReset(m_settings);
    auto frame = MakeMainFrame();
    const HWND hWnd = frame->GetSafeHwnd();
    struct Case {
        void (*primitive)(const COptionSettings&);
        BOOL flashedBefore;
    };
    const Case cases[] = {
        {FlashOnce, FALSE},
        {FlashOnce, TRUE},
        {FlashReset, TRUE},
    };
    for (const Case& c : cases) {
        (void)FlashWindow(hWnd, FALSE);
        // FlashWindow with TRUE toggles the title bar and with FALSE restores it. Restoring first
        // and toggling once gives each case a known start, whatever the one before left. In the
        // last case the bar is inverted and FlashReset must leave it so, because the option is
        // Off.
        if (c.flashedBefore) {
            (void)FlashWindow(hWnd, TRUE);
        }
        m_settings.m_nFlashRadio = IDC_FLASH_OFF;
        c.primitive(m_settings);
        EXPECT_EQ(IsWindowFlashed(hWnd), c.flashedBefore);
        EXPECT_EQ(m_settings.m_nFlashRadio, IDC_FLASH_OFF);
    }
}

TEST_F(OptionsTest, FlashingOnInvertsOnceAndResets) {
    auto frame = MakeMainFrame();
    const HWND hWnd = frame->GetSafeHwnd();
    m_settings.m_nFlashRadio = IDC_FLASH_ON;
    FlashOnce(m_settings);
    EXPECT_TRUE(IsWindowFlashed(hWnd));
    FlashOnce(m_settings);  // a second reply leaves it flashed, not toggled back
    EXPECT_TRUE(IsWindowFlashed(hWnd));
    FlashReset(m_settings);
    EXPECT_FALSE(IsWindowFlashed(hWnd));
}

TEST_F(OptionsTest, FlashOffReturnsAnInvertedTitleBarToNormal) {
    auto frame = MakeMainFrame();
    const HWND hWnd = frame->GetSafeHwnd();
    // Off resets the title bar even when flashing was Off already.
    for (int before : {IDC_FLASH_ON, IDC_FLASH_OFF}) {
        (void)FlashWindow(hWnd, FALSE);
        (void)FlashWindow(hWnd, TRUE);
        // Fatal on purpose: if the title bar were not inverted here, the check after the dialog
        // would pass without proving anything.
        ASSERT_TRUE(IsWindowFlashed(hWnd));
        m_settings.m_nFlashRadio = before;

        CFlashDlg dlg(m_settings);
        EXPECT_EQ(dlg.m_nRadio, before);
        RunModal(dlg, [](CDialog& d) {
            // The click itself has to restore the title bar. FlashReset would not do it once the
            // option is Off, as FlashingOffLeavesTheTitleBarAlone requires.
            ClickControl(d, IDC_FLASH_OFF);
            PressEscape(d);  // the click is the option itself: no OK needed
        });
        EXPECT_FALSE(IsWindowFlashed(hWnd)) << before;
        EXPECT_EQ(m_settings.m_nFlashRadio, IDC_FLASH_OFF);
        EXPECT_EQ(dlg.m_nRadio, IDC_FLASH_OFF);
    }
}

// A click sets the option at once; only OK (SET) makes the dialog remember it for next time.
TEST_F(OptionsTest, RememberedSelectionFollowsOkNotEsc) {
    enum Dialog { kBeeper, kLookup, kFlash };
    struct Case {
        Dialog dialog;
        int click;
        bool ok;
        int shownNextTime;  // the radio button checked when the dialog opens again
        int* option;
        int optionValue;
    };
    // The first two rows differ only in how the dialog closes. Both leave m_nBeepSound at 3, but
    // after Esc the next dialog shows IDC_SOUND_OFF and after OK it shows IDC_SOUND_HI. The flash
    // row expects IDC_FLASH_ON to be shown even after Esc.
    const Case cases[] = {
        {kBeeper, IDC_SOUND_HI, false, IDC_SOUND_OFF, &m_settings.m_nBeepSound, 3},
        {kBeeper, IDC_SOUND_HI, true, IDC_SOUND_HI, &m_settings.m_nBeepSound, 3},
        {kBeeper, IDC_SOUND_MED, true, IDC_SOUND_MED, &m_settings.m_bBeepOn, 1},
        {kLookup, IDC_LOOKUP_POPUP, false, IDC_LOOKUP_OFF, &m_settings.m_nLookupMode, 2},
        {kLookup, IDC_LOOKUP_POPUP, true, IDC_LOOKUP_POPUP, &m_settings.m_nLookupMode, 2},
        {kFlash, IDC_FLASH_ON, false, IDC_FLASH_ON, &m_settings.m_nFlashRadio, IDC_FLASH_ON},
    };
    for (const Case& c : cases) {
        // Assigns new values into the same m_settings object, so the option pointers in the table
        // stay valid and no selection remembered by an earlier case carries over.
        ResetOptions();
        // The explicit return type lets each branch convert its own dialog pointer to the base
        // class; without it the differing types would not compile.
        auto make = [&]() -> std::unique_ptr<CDialog> {
            switch (c.dialog) {
                case kBeeper:
                    return std::make_unique<CBeeperDlg>(m_settings);
                case kLookup:
                    return std::make_unique<CLookupDlg>(m_settings);
                case kFlash:
                    break;
            }
            return std::make_unique<CFlashDlg>(m_settings);
        };
        // first and last bound the radio group by control ID for GetCheckedRadioButton below, so
        // they must match the dialog that make() builds.
        const int first = c.dialog == kBeeper   ? IDC_SOUND_OFF
                          : c.dialog == kLookup ? IDC_LOOKUP_OFF
                                                : IDC_FLASH_ON;
        const int last = c.dialog == kBeeper   ? IDC_SOUND_HI2
                         : c.dialog == kLookup ? IDC_LOOKUP_POPUP
                                               : IDC_FLASH_OFF;
        auto dlg = make();
        const int result = RunModal(*dlg, [&](CDialog& d) {
            ClickControl(d, c.click);
            // Checked before OK or Esc is sent, so a value stored only on closing would fail here.
            EXPECT_EQ(*c.option, c.optionValue) << "set while the dialog is open";
            if (c.ok) {
                ClickControl(d, IDOK);
            } else {
                PressEscape(d);
            }
        });
        EXPECT_EQ(result, c.ok ? IDOK : IDCANCEL);
        EXPECT_EQ(*c.option, c.optionValue) << "kept after closing";

        int shown = 0;
        // A second dialog object over the same settings: the selection it shows has to have
        // outlived the first dialog object.
        auto again = make();
        RunModal(*again, [&](CDialog& d) {
            shown = d.GetCheckedRadioButton(first, last);
            PressEscape(d);
        });
        EXPECT_EQ(shown, c.shownNextTime)
            << "dialog " << c.dialog << " click " << c.click << (c.ok ? " OK" : " Esc");
    }
}

TEST_F(OptionsTest, TestButtonPlaysTheSoundClickedLast) {
    struct Case {
        int click;
        std::vector<UINT> played;
    };
    const Case cases[] = {
        {IDC_SOUND_HI, {0x30}},
        {IDC_SOUND_HI2, {0x20}},
        {IDC_SOUND_OFF, {}},
    };
    // Settings are not reset between cases. The Off case therefore starts with the sound chosen by
    // the IDC_SOUND_HI2 case still in force, and an empty record shows that the click replaced it.
    // The exact comparison also shows that selecting a sound plays nothing by itself; only the
    // test button does.
    for (const Case& c : cases) {
        m_beeps.clear();
        CBeeperDlg dlg(m_settings);
        RunModal(dlg, [&](CDialog& d) {
            ClickControl(d, c.click);
            ClickControl(d, IDC_SOUND_TEST);
            PressEscape(d);
        });
        EXPECT_EQ(m_beeps, c.played) << "click " << c.click;
    }
}

TEST_F(OptionsTest, AnyLookupClickForgetsTheOpenNotices) {
    struct Case {
        int click;
        int mode;
    };
    // Off is the selected button already: clicking it counts too.
    const Case cases[] = {
        {IDC_LOOKUP_OFF, 0},
        {IDC_LOOKUP_MAIN_ONLY, 1},
        {IDC_LOOKUP_POPUP, 2},
    };
    for (const Case& c : cases) {
        // Mode 2 deliberately disagrees with the remembered Off button, so clicking Off must bring
        // the mode from 2 to 0. For the popup case the mode is 2 before and after, and only the
        // notice count dropping from 7 to 0 shows that the click was handled.
        m_settings.m_nLookupMode = 2;
        m_settings.m_nLookupRadio = IDC_LOOKUP_OFF;
        m_settings.m_nOpenNotices = 7;
        CLookupDlg dlg(m_settings);
        RunModal(dlg, [&](CDialog& d) {
            ClickControl(d, c.click);
            EXPECT_EQ(m_settings.m_nOpenNotices, 0) << "click " << c.click;
            EXPECT_EQ(m_settings.m_nLookupMode, c.mode) << "click " << c.click;
            PressEscape(d);
        });
    }
}

TEST_F(OptionsTest, LookupModeOneMovesTheLookupSelection) {
    struct Case {
        int mode;
        int remembered;
    };
    const Case cases[] = {
        {1, IDC_LOOKUP_MAIN_ONLY},
        {0, IDC_LOOKUP_POPUP},
        {2, IDC_LOOKUP_POPUP},
    };
    for (const Case& c : cases) {
        // Starting from the popup button makes a move visible: mode 1 must change the selection to
        // IDC_LOOKUP_MAIN_ONLY, while mode 0 must leave it at popup rather than move it to Off.
        m_settings.m_nLookupRadio = IDC_LOOKUP_POPUP;
        m_settings.SetLookupMode(c.mode);
        EXPECT_EQ(m_settings.m_nLookupMode, c.mode);
        EXPECT_EQ(m_settings.m_nLookupRadio, c.remembered) << "mode " << c.mode;
    }
    // The dialog then opens with "Show results in Main Window only" selected.
    m_settings.SetLookupMode(1);
    // The loop ended with the popup button remembered, so the button read here can only be the
    // main window one if the SetLookupMode call above moved it.
    int shown = 0;
    CLookupDlg dlg(m_settings);
    RunModal(dlg, [&](CDialog& d) {
        shown = d.GetCheckedRadioButton(IDC_LOOKUP_OFF, IDC_LOOKUP_POPUP);
        PressEscape(d);
    });
    EXPECT_EQ(shown, IDC_LOOKUP_MAIN_ONLY);
}

}  // namespace
