/*
 * Opens real modal dialogs from the GUI test resources and checks what DoModal returns, when data
 * is exchanged, and how clicks, keys, focus, colours and placement behave. DoModal holds the test
 * until the dialog closes, so a test that acts on an open dialog hands WhenModal a callback
 * beforehand. The callback drives the widgets, copies what it sees into locals and closes the
 * dialog; the expectations mostly follow once DoModal has returned. TestDialog keeps its own log
 * of exchanges and clicks, which outlives the window. Key tests first make the dialog active,
 * since focus does not move otherwise.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cstdlib>

#include <functional>
#include <string>
#include <vector>

#include "Dialog.h"
#include "GuiTestResources.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "Pump.h"
#include "WinApp.h"

namespace {

class TestDialog : public CDialog {
  public:
    TestDialog() : CDialog(kDialogId) {}

    // The id of the radio button to check at opening, 111 being Lo. OnMed changes it to 112, so
    // the exchange on OK checks Med again and does not put the choice back to Lo.
    int m_nRadio = 111;
    std::vector<BOOL> exchanges;  // m_bSaveAndValidate of each DoDataExchange
    std::vector<std::string> clicks;
    std::function<void(TestDialog&)> whileOpen;  // runs in the first exchange's place

  protected:
    // Does the same in both directions: it logs the flag, then checks m_nRadio's button. Nothing
    // is read back from the controls on saving, so m_nRadio changes only through OnMed.
    void DoDataExchange(CDataExchange* pDX) override {
        exchanges.push_back(pDX->m_bSaveAndValidate);
        CheckRadioButton(110, 112, m_nRadio);
    }
    void OnTest() { clicks.push_back("test"); }
    void OnMed() {
        clicks.push_back("med");
        m_nRadio = 112;
    }
    DECLARE_MESSAGE_MAP()
};

// Only Test (116) and Med (112) have handlers. Clicks on Off, Lo, On or OK leave no entry in the
// click log, which is why the expected logs below are shorter than the number of clicks or key
// presses.
BEGIN_MESSAGE_MAP(TestDialog, CDialog)
ON_BN_CLICKED(116, OnTest)
ON_BN_CLICKED(112, OnMed)
END_MESSAGE_MAP()

void PressEscape(QWidget* dialog) {
    // Sent straight to the dialog, not to the widget with the focus, and handled before sendEvent
    // returns. This makes it usable as a closing step whatever has the focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &press);
}

}  // namespace

TEST(Dialog, DataExchangeOnOpenAndOnOkOnly) {
    UseGuiTestResources();
    struct Case {
        const char* how;
        std::function<void(QWidget*)> close;
        int result;
        std::vector<BOOL> exchanges;
    };
    // The opening exchange (FALSE) happens in all three cases. Only OK adds the saving one (TRUE);
    // cancelling by key or by close box must leave the data alone.
    const Case cases[] = {
        {"OK button", [](QWidget* d) { ButtonNamed(d, "OK")->click(); }, IDOK, {FALSE, TRUE}},
        {"Escape", PressEscape, IDCANCEL, {FALSE}},
        {"close box", [](QWidget* d) { d->close(); }, IDCANCEL, {FALSE}},
    };
    for (const Case& c : cases) {
        TestDialog dlg;
        // Has to come before DoModal, which does not return until something closes the dialog.
        WhenModal(c.close);
        EXPECT_EQ(dlg.DoModal(), c.result) << c.how;
        EXPECT_EQ(dlg.exchanges, c.exchanges) << c.how;
        // The C++ object is still alive here, but its window must already be gone.
        EXPECT_FALSE(IsWindow(dlg.GetSafeHwnd())) << c.how;
    }
}

TEST(Dialog, ClicksGoThroughTheMessageMapAndRadiosFollowTheirGroup) {
    UseGuiTestResources();
    TestDialog dlg;
    // Starting values that no passing run leaves behind, so the expectations fail if the callback
    // never runs.
    int checkedAtOpen = -1;
    int checkedAfterClick = -1;
    bool otherGroupUntouched = false;
    WhenModal([&](QWidget* d) {
        checkedAtOpen = dlg.GetCheckedRadioButton(110, 112);
        QRadioButton* on = nullptr;
        for (QRadioButton* r : d->findChildren<QRadioButton*>()) {
            if (r->text() == "On") {
                on = r;
            }
        }
        on->click();  // the second group
        ButtonNamed(d, "Test")->click();
        for (QRadioButton* r : d->findChildren<QRadioButton*>()) {
            if (r->text() == "Med") {
                r->click();
            }
        }
        checkedAfterClick = dlg.GetCheckedRadioButton(110, 112);
        // On was clicked before Med, so 120 still being checked shows that choosing in the group
        // 110 to 112 does not clear the group 120 to 121.
        otherGroupUntouched = dlg.GetCheckedRadioButton(120, 121) == 120;
        PressEscape(d);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(checkedAtOpen, 111);
    EXPECT_EQ(checkedAfterClick, 112);
    EXPECT_TRUE(otherGroupUntouched);
    EXPECT_EQ(dlg.clicks, (std::vector<std::string>{"test", "med"}));
}

TEST(Dialog, CaptionAndControlsInDialogUnitsOfTheTemplateFont) {
    UseGuiTestResources();
    TestDialog dlg;
    QString caption;
    QRect test;
    QFont font;
    WhenModal([&](QWidget* d) {
        caption = d->windowTitle();
        font = d->font();
        test = ButtonNamed(d, "Test")->geometry();
        PressEscape(d);
    });
    dlg.DoModal();
    EXPECT_EQ(caption, "Beep on Connect");
    EXPECT_EQ(font.pointSize(), 8);
    QFontMetrics fm(font);
    // Average letter width, rounded to nearest by adding half of 52. A total advance of 340 gives
    // (340 + 26) / 52 = 7, where plain division would give 6.
    const int baseX =
        (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) / 52;
    // A horizontal unit is a quarter of baseX and a vertical one an eighth of baseY, again rounded
    // by adding half the divisor. With baseX 6 and baseY 13 the button would be at x (48 + 2) / 4
    // = 12, y (780 + 4) / 8 = 98, and 60 by 39 pixels.
    const int baseY = fm.height();
    // The "Test" button: 8, 60, 40 x 24 dialog units.
    EXPECT_EQ(test, QRect((8 * baseX + 2) / 4, (60 * baseY + 4) / 8, (40 * baseX + 2) / 4,
                          (24 * baseY + 4) / 8));
}

TEST(Dialog, DialogColoursAndHeadlessOpening) {
    UseGuiTestResources();
    CWinApp app;
    app.SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    EXPECT_EQ(QApplication::palette("QMessageBox").color(QPalette::Window), QColor(192, 192, 192));
    TestDialog dlg;
    QPalette seen;
    WhenModal([&](QWidget* d) {
        seen = d->palette();
        PressEscape(d);
    });
    dlg.DoModal();
    EXPECT_EQ(seen.color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(seen.color(QPalette::WindowText), QColor(0, 0, 0));

    // Headless: prepared and filled as usual, then cancelled at once without a loop.
    SetHeadless(true);
    // No WhenModal here: nothing would close this dialog, so DoModal has to return by itself.
    TestDialog quiet;
    EXPECT_EQ(quiet.DoModal(), IDCANCEL);
    // The setting outlasts the dialog, so it is switched back before later tests need dialogs that
    // stay open.
    SetHeadless(false);
    EXPECT_EQ(quiet.exchanges, std::vector<BOOL>{FALSE});
}

TEST(Dialog, MissingTemplateFails) {
    // An id without a template gives -1, which a caller can tell from both IDOK and IDCANCEL.
    CDialog dlg(4242);
    EXPECT_EQ(dlg.DoModal(), -1);
}

namespace {

// Gives null when no radio button has this text. The callers use the result unchecked, so the text
// must be one the template has.
QRadioButton* RadioNamed(QWidget* dialog, const QString& text) {
    for (QRadioButton* r : dialog->findChildren<QRadioButton*>()) {
        if (r->text() == text) {
            return r;
        }
    }
    return nullptr;
}

// A key as the keyboard gives it: to the widget that has the dialog's focus.
void Press(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Chosen once, before the press. If the press moves the focus, as Tab does, the release still
    // goes to the widget that had it before.
    QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// Focus moves, and the default button with it, only in the active window.
void Activate(QWidget* dialog) {
    // Activation comes through the event loop, so the loop is pumped until it has happened, for
    // five seconds at most.
    dialog->activateWindow();
    EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == dialog; },
                          std::chrono::seconds(5), "the dialog becoming active"));
}

// "(none)" stands both for no focus at all and for a focused widget that is not a button.
QString FocusName(QWidget* dialog) {
    auto* button = qobject_cast<QAbstractButton*>(dialog->focusWidget());
    return button != nullptr ? button->text() : QString("(none)");
}

}  // namespace

TEST(Dialog, TabVisitsTheTabStopsAndARadioGroupOnce) {
    UseGuiTestResources();
    TestDialog dlg;  // opens with Lo checked; Test is no tab stop in this template
    std::vector<QString> visited;
    WhenModal([&](QWidget* d) {
        Activate(d);
        RadioNamed(d, "Lo")->setFocus(Qt::OtherFocusReason);
        // Each pass notes the focus before pressing Tab, giving Lo, On, OK, Lo. The fourth Tab
        // lands on On, noted after the loop, and Shift+Tab from there goes back to Lo.
        for (int i = 0; i < 4; ++i) {
            visited.push_back(FocusName(d));
            Press(d, Qt::Key_Tab);
        }
        visited.push_back(FocusName(d));
        Press(d, Qt::Key_Backtab, Qt::ShiftModifier);
        visited.push_back(FocusName(d));
        PressEscape(d);
    });
    dlg.DoModal();
    // Lo, then the other group's checked button, then OK, round again; back again to OK.
    EXPECT_EQ(visited, (std::vector<QString>{"Lo", "On", "OK", "Lo", "On", "Lo"}));
}

TEST(Dialog, ArrowsMoveTheChoiceWithinItsGroupAndChooseIt) {
    UseGuiTestResources();
    TestDialog dlg;
    // Each step starts where the one before ended, so the order of the rows matters. Left goes
    // back as Up does, and Right goes forward as Down does.
    struct Step {
        Qt::Key key;
        const char* focus;
        int checked;
    };
    // From Lo (111) in the group Off, Lo, Med: the group wraps round at both ends.
    const Step steps[] = {{Qt::Key_Down, "Med", 112},
                          {Qt::Key_Down, "Off", 110},
                          {Qt::Key_Up, "Med", 112},
                          {Qt::Key_Left, "Lo", 111},
                          {Qt::Key_Right, "Med", 112}};
    std::vector<std::string> seen;
    int otherGroup = 0;
    WhenModal([&](QWidget* d) {
        Activate(d);
        RadioNamed(d, "Lo")->setFocus(Qt::OtherFocusReason);
        for (const Step& s : steps) {
            Press(d, s.key);
            seen.push_back(FocusName(d).toStdString() + " " +
                           std::to_string(dlg.GetCheckedRadioButton(110, 112)));
        }
        otherGroup = dlg.GetCheckedRadioButton(120, 121);
        // Tab now stops at the button chosen last.
        Press(d, Qt::Key_Tab);
        // Going out of the group and back in must land on Med, the last choice, and not on Lo,
        // where the focus began.
        Press(d, Qt::Key_Backtab, Qt::ShiftModifier);
        seen.push_back(FocusName(d).toStdString());
        PressEscape(d);
    });
    dlg.DoModal();
    std::vector<std::string> want;
    for (const Step& s : steps) {
        want.push_back(std::string(s.focus) + " " + std::to_string(s.checked));
    }
    want.push_back("Med");
    EXPECT_EQ(seen, want);
    EXPECT_EQ(otherGroup, 0);  // the other group is left alone: nothing checked there
    // Each move is a click on the button chosen: the handler of Med ran every time.
    EXPECT_EQ(dlg.clicks, (std::vector<std::string>{"med", "med", "med"}));
}

TEST(Dialog, EnterPressesTheFocusedButtonElseTheDefaultWhoseLookFollows) {
    UseGuiTestResources();
    TestDialog dlg;
    // Each flag starts as the opposite of what is expected, so a callback that never ran cannot
    // pass.
    bool okDefaultAtOpen = false;
    bool testDefaultWithFocus = false;
    bool okDefaultWithTestFocused = true;
    bool stillOpen = false;
    bool okDefaultAgain = false;
    bool focusShown = false;
    QString focusAfterArrow;
    WhenModal([&](QWidget* d) {
        Activate(d);
        QPushButton* ok = ButtonNamed(d, "OK");
        QPushButton* test = ButtonNamed(d, "Test");
        okDefaultAtOpen = ok->isDefault();
        test->setFocus(Qt::MouseFocusReason);
        // A click hides the focus in the toolkit's own dialogs; here it stays shown.
        focusShown = d->testAttribute(Qt::WA_KeyboardFocusChange);
        testDefaultWithFocus = test->isDefault();
        okDefaultWithTestFocused = ok->isDefault();
        Press(d, Qt::Key_Down);  // a push button is a group of its own: the focus stays
        focusAfterArrow = FocusName(d);
        Press(d, Qt::Key_Return);  // Test, not OK
        // Had Return pressed OK, the dialog would be closed by now.
        stillOpen = d->isVisible();
        RadioNamed(d, "Lo")->setFocus(Qt::TabFocusReason);
        okDefaultAgain = ok->isDefault() && !test->isDefault();
        Press(d, Qt::Key_Return);  // a radio button has the focus: the default button, OK
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(okDefaultAtOpen);
    EXPECT_TRUE(testDefaultWithFocus);
    EXPECT_FALSE(okDefaultWithTestFocused);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(okDefaultAgain);
    EXPECT_TRUE(focusShown);
    EXPECT_EQ(focusAfterArrow, "Test");
    EXPECT_EQ(dlg.clicks, std::vector<std::string>{"test"});
    EXPECT_EQ(dlg.exchanges, (std::vector<BOOL>{FALSE, TRUE}));
}

TEST(Dialog, TheTemplatesDefaultLookStaysUntilTheFocusLeavesTheButton) {
    UseGuiTestResources();
    TestDialog dlg;
    QImage atOpen;
    QImage afterFocus;
    QImage plain;
    WhenModal([&](QWidget* d) {
        Activate(d);
        QPushButton* test = ButtonNamed(d, "Test");
        // Taken before any focus change. Test has the default look here although, as the test
        // above shows, OK is the button that isDefault reports at opening.
        atOpen = test->grab().toImage();
        test->setFocus(Qt::MouseFocusReason);
        RadioNamed(d, "Lo")->setFocus(Qt::TabFocusReason);
        afterFocus = test->grab().toImage();
        // The same button without the template's look, for comparison.
        QPushButton other(test->text(), d);
        // Same size, text and autoDefault setting, so that the images can differ only by the
        // default look; they are compared pixel by pixel.
        other.setGeometry(test->geometry());
        other.setAutoDefault(true);
        plain = other.grab().toImage();
        PressEscape(d);
    });
    dlg.DoModal();
    ASSERT_FALSE(atOpen.isNull());
    EXPECT_NE(atOpen, plain);  // drawn as the default button
    EXPECT_EQ(afterFocus, plain);
}

TEST(Dialog, ACentredTemplateOpensInTheMiddleOfTheScreenNotOverItsOwner) {
    UseGuiTestResources();
    QWidget owner;
    // Small and in the top left corner, with its middle near (65, 45), so a dialog centred over it
    // would be far from the middle of any usual screen.
    owner.setGeometry(5, 5, 120, 80);
    owner.show();
    Activate(&owner);
    TestDialog dlg;  // its template says centred
    QRect placed;
    QRect area;
    WhenModal([&](QWidget* d) {
        // The frame is measured, title bar included, against the screen area that panels leave
        // free.
        placed = d->frameGeometry();
        area = d->screen()->availableGeometry();
        PressEscape(d);
    });
    dlg.DoModal();
    ASSERT_TRUE(placed.isValid());
    // One pixel of play, because an odd number of spare pixels cannot be halved evenly.
    EXPECT_LE(std::abs(placed.center().x() - area.center().x()), 1) << placed.x();
    EXPECT_LE(std::abs(placed.center().y() - area.center().y()), 1) << placed.y();
}
