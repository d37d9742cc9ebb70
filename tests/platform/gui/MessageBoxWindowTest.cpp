// Boxes shown as windows: the desktop's presenter, installed by the test main as the program
// installs it at start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "MessageBoxWindow.h"
#include "ModalHelper.h"
#include "Wnd.h"

namespace {

// Opens a box; while it is up, records where it stands, opens the next one inside it (so
// they are all open at once, as notices are), then closes it.
void OpenNested(int left, std::vector<QPoint>& places) {
    WhenModal([left, &places](QWidget* box) {
        places.push_back(box->frameGeometry().topLeft());
        if (left > 1) {
            OpenNested(left - 1, places);
        }
        ButtonNamed(box, "OK")->click();
    });
    (void)ShowMessageBox(nullptr, ("notice " + std::to_string(left)).c_str(), "Tolva Msg", MB_OK);
}

}  // namespace

TEST(MessageBox, BoxesOpenAtOnceCascadeSoThatEveryOneShows) {
    std::vector<QPoint> places;
    OpenNested(7, places);
    ASSERT_EQ(places.size(), 7u);
    for (std::size_t i = 1; i < places.size(); ++i) {
        // Each below and right of the one before; no two in the same place.
        EXPECT_GT(places[i].x(), places[i - 1].x()) << i;
        EXPECT_GT(places[i].y(), places[i - 1].y()) << i;
    }
    // With every box closed, the next one goes where the first went.
    std::vector<QPoint> again;
    OpenNested(1, again);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], places[0]);
}

// F1 in a box asks for help on that box, and leaves it open; OK still closes it.
TEST(MessageBox, F1AsksForHelpOnTheBoxAndLeavesItOpen) {
    std::vector<MessageBoxRecord> asked;
    MessageBoxHelp previous =
        SetMessageBoxHelp([&](const MessageBoxRecord& box) { asked.push_back(box); });
    bool stillOpen = false;
    WhenModal([&](QWidget* box) {
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(focus, &f1);
        stillOpen = box->isVisible() && QApplication::activeModalWidget() == box;
        ButtonNamed(box, "OK")->click();
    });
    const int result = ShowMessageBox(nullptr, "Error: Can not read Finger.dat file. (F1 for help)",
                                      nullptr, MB_ICONSTOP);
    SetMessageBoxHelp(previous);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Error: Can not read Finger.dat file. (F1 for help)");
    EXPECT_EQ(asked[0].style, static_cast<UINT>(MB_ICONSTOP));
}

namespace {

constexpr UINT WM_TEST_A = WM_USER + 10;
constexpr UINT WM_TEST_B = WM_USER + 11;

class OrderWnd : public CWnd {
  public:
    std::vector<std::pair<UINT, WPARAM>> seen;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_TEST_A || m == WM_TEST_B) {
            seen.emplace_back(m, w);
            return 0;
        }
        return CWnd::WindowProc(m, w, l);
    }
};

RECT Rect() {
    return RECT{0, 0, 100, 100};
}

}  // namespace

TEST(Wnd, OrderHoldsAcrossTheNestedLoopOfAModalBox) {
    OrderWnd w;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    ASSERT_TRUE(w.PostMessage(WM_TEST_A, 0));
    ASSERT_TRUE(w.PostMessage(WM_TEST_A, 1));
    // A real modal box: its nested loop delivers what is queued, then the test closes it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (w.seen.size() >= 3) {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->close();
            }
        } else if (w.seen.size() == 2) {
            (void)w.PostMessage(WM_TEST_B, 2);
        }
    });
    closer.start(10);
    int result = AfxMessageBox("nested", MB_OK);
    closer.stop();
    EXPECT_NE(result, -1);
    ASSERT_EQ(w.seen.size(), 3u);
    EXPECT_EQ(w.seen[0].second, 0u);
    EXPECT_EQ(w.seen[1].second, 1u);
    EXPECT_EQ(w.seen[2].second, 2u);
}
