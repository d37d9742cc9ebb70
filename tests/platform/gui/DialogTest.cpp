#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <string>
#include <vector>

#include "Dialog.h"
#include "GuiTestResources.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "WinApp.h"

namespace {

class TestDialog : public CDialog {
  public:
    TestDialog() : CDialog(kDialogId) {}

    int m_nRadio = 111;
    std::vector<BOOL> exchanges;  // m_bSaveAndValidate of each DoDataExchange
    std::vector<std::string> clicks;
    std::function<void(TestDialog&)> whileOpen;  // runs in the first exchange's place

  protected:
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

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
ON_BN_CLICKED(116, OnTest)
ON_BN_CLICKED(112, OnMed)
END_MESSAGE_MAP()

void PressEscape(QWidget* dialog) {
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
    const Case cases[] = {
        {"OK button", [](QWidget* d) { ButtonNamed(d, "OK")->click(); }, IDOK, {FALSE, TRUE}},
        {"Escape", PressEscape, IDCANCEL, {FALSE}},
        {"close box", [](QWidget* d) { d->close(); }, IDCANCEL, {FALSE}},
    };
    for (const Case& c : cases) {
        TestDialog dlg;
        WhenModal(c.close);
        EXPECT_EQ(dlg.DoModal(), c.result) << c.how;
        EXPECT_EQ(dlg.exchanges, c.exchanges) << c.how;
        EXPECT_FALSE(IsWindow(dlg.GetSafeHwnd())) << c.how;
    }
}

TEST(Dialog, ClicksGoThroughTheMessageMapAndRadiosFollowTheirGroup) {
    UseGuiTestResources();
    TestDialog dlg;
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
    const int baseX =
        (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) / 52;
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
    TestDialog quiet;
    EXPECT_EQ(quiet.DoModal(), IDCANCEL);
    SetHeadless(false);
    EXPECT_EQ(quiet.exchanges, std::vector<BOOL>{FALSE});
}

TEST(Dialog, MissingTemplateFails) {
    CDialog dlg(4242);
    EXPECT_EQ(dlg.DoModal(), -1);
}
