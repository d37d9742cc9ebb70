// The keyboard from the first moment: the main window starts with the focus on its list, so
// the arrow keys, Ctrl+C and the context-menu keys work at once; and a push button that has
// the focus shows it, also when it is the dialog's default button and the only one.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "FingerApp.h"
#include "FlashDlg.h"
#include "FormView.h"
#include "FrameWnd.h"
#include "ListBox.h"
#include "ListBoxView.h"
#include "LookupDlg.h"
#include "MessageBox.h"
#include "ModalScript.h"
#include "OptionSettings.h"
#include "Pump.h"
#include "Resource.h"
#include "Resources.h"
#include "TempDir.h"
#include "TolvaResources.h"

namespace {

// The option values the dialogs show and set, one object for the whole test.
COptionSettings& DialogSettings() {
    static COptionSettings settings;
    return settings;
}

TEST(StartFocus, TheMainWindowStartsWithTheFocusOnItsList) {
    TempDir dir{"tolva-focus"};
    dir.Enter();
    std::ofstream("Finger.dat") << "[default]\r\nNobody home.\r\n";
    const MessageBoxHook oldBoxes = SetMessageBoxHook([](const MessageBoxRecord&) { return IDOK; });
    ServiceOptions options;
    options.nListenPort = 0;  // nothing here needs a listening socket
    auto app = std::make_unique<CFingerApp>(options);
    ASSERT_TRUE(app->InitInstance());
    auto* window = qobject_cast<QMainWindow*>(app->m_pMainWnd->GetWidget());
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    CView* view = app->m_pMainWnd->GetActiveView();
    ASSERT_NE(view, nullptr);
    auto* list = dynamic_cast<CListBox*>(view->GetDlgItem(IDC_ACTIVITY_LIST));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), list->GetWidget())
        << "the focus is on "
        << (QApplication::focusWidget() != nullptr
                ? QApplication::focusWidget()->metaObject()->className()
                : "nothing");
    // The focus alone marks no row: the first key starts at the top.
    auto* rows = dynamic_cast<ListBoxView*>(list->GetWidget());
    ASSERT_NE(rows, nullptr);
    rows->CatchUp();  // the start-up lines on screen
    ASSERT_GT(rows->model()->rowCount(), 0);
    EXPECT_FALSE(rows->currentIndex().isValid()) << "row " << rows->currentIndex().row();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(rows->currentIndex().row(), 0);
    app.reset();
    (void)SetMessageBoxHook(oldBoxes);
}

// The number of pixels of the button that differ clearly (by more than a quarter of the
// brightness range in a channel) between two pictures of it.
int ClearlyDifferent(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height() && y < b.height(); ++y) {
        for (int x = 0; x < a.width() && x < b.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64) {
                ++count;
            }
        }
    }
    return count;
}

struct LoneButtonCase {
    const char* dialog;
    std::unique_ptr<CDialog> (*make)();
    int otherControl;  // where the focus goes for the picture without it
};

TEST(ButtonFocus, ALoneDefaultButtonWithTheFocusLooksFocusedInEveryStyle) {
    SetResourceTable(&TolvaResources());
    const LoneButtonCase cases[] = {
        {"LOOKUP", [] { return std::unique_ptr<CDialog>(new CLookupDlg(DialogSettings())); },
         IDC_LOOKUP_OFF},
        {"FLASH", [] { return std::unique_ptr<CDialog>(new CFlashDlg(DialogSettings())); },
         IDC_FLASH_OFF},
    };
    const QString before = QApplication::style()->name();
    for (const char* style : {"Fusion", "Windows", "Adwaita-Dark"}) {
        if (!QStyleFactory::keys().contains(QString::fromLatin1(style), Qt::CaseInsensitive)) {
            continue;  // (the contrast test tells which styles it measured)
        }
        QApplication::setStyle(QString::fromLatin1(style));
        for (const LoneButtonCase& c : cases) {
            std::unique_ptr<CDialog> dlg = c.make();
            RunModal(*dlg, [&](CDialog& d) {
                auto* ok = qobject_cast<QPushButton*>(d.GetDlgItem(IDOK)->GetWidget());
                ASSERT_NE(ok, nullptr);
                ok->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(PumpUntil([&] { return ok->hasFocus(); }, std::chrono::seconds(5),
                                      "the focus on OK"));
                const QImage focused = ok->grab().toImage();
                d.GetDlgItem(c.otherControl)->GetWidget()->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(PumpUntil([&] { return !ok->hasFocus(); }, std::chrono::seconds(5),
                                      "the focus away from OK"));
                const QImage unfocused = ok->grab().toImage();
                // A frame of dots around the label at the least: a few dozen pixels.
                EXPECT_GE(ClearlyDifferent(focused, unfocused), 30)
                    << style << ", " << c.dialog
                    << ": OK looks the same with and without the focus";
                PressEscape(d);
            });
        }
    }
    QApplication::setStyle(before);
}

}  // namespace
