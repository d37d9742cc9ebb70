#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <string>

#include "FormView.h"
#include "GuiTestResources.h"
#include "ListBox.h"
#include "MessageBox.h"

namespace {

class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        UseGuiTestResources();
        view = std::make_unique<CFormView>(kFormId);
        ASSERT_TRUE(view->CreateView(nullptr));
        list = dynamic_cast<CListBox*>(view->GetDlgItem(kListId));
        ASSERT_NE(list, nullptr);
    }
    LRESULT Insert(int index, const char* text) {
        return list->SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(text));
    }
    QListWidget* Rows() const { return qobject_cast<QListWidget*>(list->GetWidget()); }

    std::unique_ptr<CFormView> view;
    CListBox* list = nullptr;
};

}  // namespace

TEST_F(FormFixture, InsertAtTopReadsNewestFirstAndDeleteRemovesTop) {
    for (const char* text : {"one", "two", "three"}) {
        EXPECT_EQ(Insert(0, text), 0);
    }
    ASSERT_EQ(list->SendMessage(LB_GETCOUNT), 3);
    ASSERT_NE(Rows(), nullptr);
    const char* expected[] = {"three", "two", "one"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->GetLine(i), expected[i]);
        EXPECT_EQ(Rows()->item(i)->text().toStdString(), expected[i]);
    }
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), 2);
    EXPECT_EQ(list->GetLine(0), "two");
    EXPECT_EQ(Rows()->count(), 2);
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), 1);
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), 0);
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), LB_ERR);  // nothing left
    EXPECT_EQ(Rows()->count(), 0);
}

TEST_F(FormFixture, IndexRulesOfInsertAndDelete) {
    struct Case {
        int index;
        LRESULT result;
    };
    // On a list of two lines.
    for (const Case& c : {Case{-1, 2}, Case{2, 2}, Case{1, 1}, Case{3, LB_ERR}, Case{-2, LB_ERR}}) {
        list->SendMessage(LB_RESETCONTENT);
        Insert(-1, "a");
        Insert(-1, "b");
        EXPECT_EQ(Insert(c.index, "new"), c.result) << "index " << c.index;
        EXPECT_EQ(list->SendMessage(LB_GETCOUNT), c.result == LB_ERR ? 2 : 3);
        if (c.result != LB_ERR) {
            EXPECT_EQ(list->GetLine(static_cast<int>(c.result)), "new");
        }
    }
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 7), LB_ERR);
}

TEST_F(FormFixture, LineBytesStayUnchangedAndReadBack) {
    const std::string lines[] = {"Time: Sat Jan 02 09:05:00 1999\n", "a\r\nb", "caf\xE9",
                                 "caf\xC3\xA9"};
    for (const std::string& line : lines) {
        Insert(-1, line.c_str());
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->GetLine(i), lines[i]);
        ASSERT_EQ(list->SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(i)),
                  static_cast<LRESULT>(lines[i].size()));
        std::string back(lines[i].size() + 1, '?');
        EXPECT_EQ(list->SendMessage(LB_GETTEXT, static_cast<WPARAM>(i),
                                    reinterpret_cast<LPARAM>(back.data())),
                  static_cast<LRESULT>(lines[i].size()));
        EXPECT_EQ(back, lines[i] + '\0');
    }
    // One row each, whatever line breaks the line holds; Latin-1 and UTF-8 both read as é.
    EXPECT_FALSE(Rows()->item(0)->text().contains(QChar('\n')));
    EXPECT_FALSE(Rows()->item(1)->text().contains(QChar('\r')));
    EXPECT_EQ(Rows()->item(2)->text(), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(Rows()->item(3)->text(), QString::fromUtf8("caf\xC3\xA9"));
}

TEST_F(FormFixture, HeadlessInsertionsGoToStandardOutput) {
    SetHeadless(true);
    testing::internal::CaptureStdout();
    Insert(0, "Msg Received: (bob\r\n)");
    list->SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second"));
    std::string out = testing::internal::GetCapturedStdout();
    SetHeadless(false);
    EXPECT_EQ(out, "Msg Received: (bob\\r\\n)\nsecond\n");
}

TEST_F(FormFixture, ControlsByIdAndCounterText) {
    CWnd* counter = view->GetDlgItem(kCounterId);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->GetWindowText(), "00000");
    view->SetDlgItemText(kCounterId, "00001");
    EXPECT_EQ(counter->GetWindowText(), "00001");
    auto* label = qobject_cast<QLabel*>(counter->GetWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "00001");
    EXPECT_EQ(view->GetDlgItem(kListId), list);  // always the same list
    EXPECT_EQ(view->GetDlgItem(4711), nullptr);
}

TEST_F(FormFixture, FormScrollsInsideASmallerWindow) {
    auto* area = qobject_cast<QScrollArea*>(view->GetWidget());
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->widget(), nullptr);
    const QSize form = area->widget()->size();
    area->resize(form.width() / 2, form.height() / 2);
    area->show();
    QApplication::processEvents();
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->widget()->size(), form);  // the form keeps its size
    area->hide();
}
