/*
 * Checks a list box on a form at two levels: the list, which answers messages at once and keeps
 * the exact bytes, and its view, which takes over changes later, a frame at a time. FormFixture
 * creates the form without a frame window or application. Tests change the list by messages, then
 * read the screen through Rows, which pumps events until the view has caught up. Reading the
 * view's model without that shows the rows of the last update. The remaining tests cover text
 * conversion, copying, and how the list and counter are sized.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <string>
#include <vector>

#include "FormView.h"
#include "GuiTestResources.h"
#include "ListBox.h"
#include "ListBoxView.h"
#include "MessageBox.h"
#include "Pump.h"

namespace {

class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        UseGuiTestResources();
        // The view owns its controls; list is a borrowed pointer that stays usable as long as view
        // lives.
        view = std::make_unique<CFormView>(kFormId);
        ASSERT_TRUE(view->CreateView(nullptr));
        list = dynamic_cast<CListBox*>(view->GetDlgItem(kListId));
        ASSERT_NE(list, nullptr);
    }
    // A negative index wraps to a large WPARAM and must be read back as an int by the receiver, so
    // -1 still means "append". The result is the index of the new line, or LB_ERR.
    LRESULT Insert(int index, const char* text) {
        return list->SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(text));
    }
    ListBoxView* View() const { return dynamic_cast<ListBoxView*>(list->GetWidget()); }
    // The rows on screen, once the view has caught up with the list (within a frame).
    std::vector<QString> Rows() const {
        // After five seconds without catching up the test is marked as failed but goes on, and the
        // rows returned are then the stale ones.
        EXPECT_TRUE(PumpUntil([&] { return !View()->IsBehind(); }, std::chrono::seconds(5),
                              "the view catching up"));
        std::vector<QString> rows;
        const QAbstractItemModel* model = View()->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            rows.push_back(model->index(i, 0).data().toString());
        }
        return rows;
    }

    std::unique_ptr<CFormView> view;
    CListBox* list = nullptr;
};

}  // namespace

TEST_F(FormFixture, InsertAtTopReadsNewestFirstAndDeleteRemovesTop) {
    for (const char* text : {"one", "two", "three"}) {
        // Each line goes in at index 0 and pushes the others down, so the list reads in reverse
        // order of arrival.
        EXPECT_EQ(Insert(0, text), 0);
    }
    ASSERT_EQ(list->SendMessage(LB_GETCOUNT), 3);
    ASSERT_NE(View(), nullptr);
    const char* expected[] = {"three", "two", "one"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->GetLine(i), expected[i]);
    }
    EXPECT_EQ(Rows(), (std::vector<QString>{"three", "two", "one"}));
    // Deleting returns the number of lines left, hence 2, 1 and 0. The fourth call finds an empty
    // list and gives LB_ERR.
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), 2);
    EXPECT_EQ(list->GetLine(0), "two");
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), 1);
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), 0);
    EXPECT_EQ(list->SendMessage(LB_DELETESTRING, 0), LB_ERR);  // nothing left
    EXPECT_EQ(Rows().size(), 0u);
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
        // A refused insertion must leave the two lines as they were.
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
        // One byte more than the text, for the terminator. The filler is '?' so that the
        // comparison below proves a zero was really written: "a\r\nb" reports length 4, and the
        // buffer must hold those four bytes and then the zero.
        std::string back(lines[i].size() + 1, '?');
        EXPECT_EQ(list->SendMessage(LB_GETTEXT, static_cast<WPARAM>(i),
                                    reinterpret_cast<LPARAM>(back.data())),
                  static_cast<LRESULT>(lines[i].size()));
        EXPECT_EQ(back, lines[i] + '\0');
    }
    // One row each, whatever line breaks the line holds; Latin-1 and UTF-8 both read as é.
    const std::vector<QString> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].contains(QChar('\n')));
    EXPECT_FALSE(rows[1].contains(QChar('\r')));
    // The two spellings differ in the list, four bytes against five, but look the same on screen.
    EXPECT_EQ(rows[2], QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(rows[3], QString::fromUtf8("caf\xC3\xA9"));
}

TEST_F(FormFixture, HeadlessInsertionsGoToStandardOutput) {
    SetHeadless(true);
    testing::internal::CaptureStdout();
    Insert(0, "Msg Received: (bob\r\n)");
    list->SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second"));
    std::string out = testing::internal::GetCapturedStdout();
    SetHeadless(false);
    // Line breaks inside a text are written as backslash escapes, so each insertion takes one line
    // of output. Both insertion messages print, in the order they were sent.
    EXPECT_EQ(out, "Msg Received: (bob\\r\\n)\nsecond\n");
}

TEST_F(FormFixture, ControlsByIdAndCounterText) {
    CWnd* counter = view->GetDlgItem(kCounterId);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->GetWindowText(), "00000");
    // Setting the text by id must reach the control's own text and the label on screen alike.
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
    // The scroll ranges are worked out during event handling, so they can be read only after this.
    QApplication::processEvents();
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->widget()->size(), form);  // the form keeps its size
    area->hide();
}

TEST_F(FormFixture, ABurstReachesTheViewOnceAsWhatChanged) {
    Insert(0, "first");
    Insert(0, "second");
    // Reading the rows first brings the view up to date, so the signal counters connected below
    // start from a settled model of two rows.
    ASSERT_EQ(Rows().size(), 2u);
    int inserted = 0;
    int removed = 0;
    QObject::connect(View()->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(View()->model(), &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    // A thousand lines come and go before the screen's next frame: the view does nothing
    // for them, and then takes the three that are left in one go.
    for (int i = 0; i < 1000; ++i) {
        // No events are pumped between here and the row count check, so the whole burst falls
        // between two updates of the view.
        Insert(0, ("line " + std::to_string(i)).c_str());
    }
    while (list->SendMessage(LB_GETCOUNT) > 0) {
        list->SendMessage(LB_DELETESTRING, 0);
    }
    for (const char* text : {"c", "b", "a"}) {
        Insert(0, text);
    }
    EXPECT_EQ(View()->model()->rowCount(), 2);  // still the last frame's rows
    EXPECT_EQ(inserted + removed, 0);
    EXPECT_EQ(Rows(), (std::vector<QString>{"a", "b", "c"}));
    // The two old rows go in one removal and the three new ones come in one insertion. The
    // thousand lines in between leave no trace.
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(inserted, 1);
}

TEST_F(FormFixture, RowsFollowEveryKindOfChange) {
    struct Step {
        const char* what;
        // -1 is no marker here: it is passed on to Insert and appends.
        int insertAt;  // -2: delete at deleteAt; -3: reset
        int deleteAt;
    };
    // Lines are named by the order they came in; after each burst the rows must read as the
    // list does, whatever mix of changes the burst held.
    const std::vector<std::vector<Step>> bursts = {
        {{"top", 0, 0}, {"top", 0, 0}, {"end", -1, 0}},
        {{"middle", 1, 0}, {"delete", -2, 2}, {"top", 0, 0}},
        {{"delete", -2, 0}, {"delete", -2, 0}, {"end", -1, 0}, {"middle", 1, 0}},
        {{"reset", -3, 0}, {"top", 0, 0}, {"top", 0, 0}},
        {{"delete", -2, 1}, {"end", -1, 0}, {"delete", -2, 0}, {"top", 0, 0}},
    };
    int serial = 0;
    for (std::size_t b = 0; b < bursts.size(); ++b) {
        for (const Step& step : bursts[b]) {
            if (step.insertAt == -2) {
                list->SendMessage(LB_DELETESTRING, static_cast<WPARAM>(step.deleteAt));
            } else if (step.insertAt == -3) {
                list->SendMessage(LB_RESETCONTENT);
            } else {
                // The running number makes each text unique, so two rows in the wrong order cannot
                // pass as equal.
                Insert(step.insertAt, (std::string(step.what) + std::to_string(++serial)).c_str());
            }
        }
        std::vector<QString> want;
        for (int i = 0; i < list->GetCount(); ++i) {
            want.push_back(QString::fromStdString(list->GetLine(i)));
        }
        EXPECT_EQ(Rows(), want) << "after burst " << b;
    }
}

TEST_F(FormFixture, TheSelectionKeepsToItsLine) {
    for (const char* text : {"three", "two", "one"}) {
        Insert(0, text);
    }
    ASSERT_EQ(Rows().size(), 3u);
    // The rows must be in the model before one can be made current, which the count check above
    // has ensured.
    View()->setCurrentIndex(View()->model()->index(1, 0));  // "two"
    Insert(0, "zero");
    Insert(0, "minus one");
    list->SendMessage(LB_DELETESTRING, 4);  // "three"
    // The list is now minus one, zero, one, two. The selected line has moved from row 1 to row 3,
    // and the selection has to move with it in one update.
    ASSERT_EQ(Rows().size(), 4u);
    EXPECT_EQ(View()->currentIndex().data().toString(), "two");
    EXPECT_EQ(View()->selectionModel()->selectedRows().size(), 1);
}

TEST_F(FormFixture, AWideLineGivesTheListItsHorizontalScrollBar) {
    auto* area = qobject_cast<QScrollArea*>(view->GetWidget());
    ASSERT_NE(area, nullptr);
    // Slightly larger than the form, so that the list is laid out at no less than its full size
    // and its own scroll bar is the one being tested.
    area->resize(area->widget()->size() + QSize(4, 4));
    area->show();
    Insert(0, "short");
    ASSERT_EQ(Rows().size(), 1u);
    QApplication::processEvents();
    EXPECT_EQ(View()->horizontalScrollBar()->maximum(), 0);

    // The text has 216 characters, far more than fit in the list at its template width.
    const std::string wide = "Msg Received: (" + std::string(200, 'w') + ")";
    Insert(0, wide.c_str());
    ASSERT_EQ(Rows().size(), 2u);
    QApplication::processEvents();
    EXPECT_GT(View()->horizontalScrollBar()->maximum(), 0);
    // Every row is at least as wide as the widest line drawn in full.
    const int drawn = View()->fontMetrics().horizontalAdvance(QString::fromStdString(wide));
    // Row 1 is "short", which the wide line pushed down. It must be as wide as the widest line, so
    // that its row still fills the view when scrolled sideways.
    EXPECT_GE(View()->visualRect(View()->model()->index(1, 0)).width(), drawn);

    list->SendMessage(LB_DELETESTRING, 0);
    ASSERT_EQ(Rows().size(), 1u);
    QApplication::processEvents();
    // Removing the wide line must shrink the range again, not leave it at the widest text ever
    // seen.
    EXPECT_EQ(View()->horizontalScrollBar()->maximum(), 0);
    area->hide();
}

TEST(ListLineText, LineBreaksBecomeArrowsAndControlsStayForTheirBoxes) {
    struct Case {
        std::string bytes;
        QString shown;
        // How many characters of the shown text IsControlSymbol accepts, here the C0 controls, DEL
        // and the C1 range from 0x80 to 0x9F.
        int symbols;
    };
    // CR becomes U+2190 and LF becomes U+21B5, so neither counts as a control. Bytes that form no
    // valid UTF-8 sequence are taken one at a time as Latin-1. The surrogate ED A0 80 thus gives
    // three characters, of which only 0x80 is a control, since 0xA0 lies just above the C1 range.
    // F4 90 80 80 would be beyond U+10FFFF and gives four characters, three of them controls.
    const Case cases[] = {
        {"plain", "plain", 0},
        {"a\r\nb", QString("a") + QChar(0x2190) + QChar(0x21B5) + "b", 0},
        {"reply\x12", QString("reply") + QChar(0x12), 1},
        {"\x01\x1F\x7F", QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F), 3},
        {"tab\there", QString("tab") + QChar('\t') + "here", 1},
        {"\x85x", QString(QChar(0x85)) + "x", 1},  // not UTF-8: one byte each
        {"caf\xC3\xA9 \xC2\xA0", QString::fromUtf8("caf\xC3\xA9 \xC2\xA0"), 0},  // é, nbsp
        // A line mixing UTF-8 and other bytes: each sequence its character, each other byte
        // its Latin-1 one.
        {"j\xC3\xA9 \x85", QString("j") + QChar(0xE9) + " " + QChar(0x85), 1},
        {"\xC3\xA9\xFF", QString(QChar(0xE9)) + QChar(0xFF), 0},
        {"\xF0\x9F\x98\x80!\xE9", QString::fromUtf8("\xF0\x9F\x98\x80!") + QChar(0xE9), 0},
        {"\xC0\xAF", QString(QChar(0xC0)) + QChar(0xAF), 0},                    // overlong
        {"\xED\xA0\x80", QString(QChar(0xED)) + QChar(0xA0) + QChar(0x80), 1},  // surrogate
        {"\xE2\x82", QString(QChar(0xE2)) + QChar(0x82), 1},                    // cut short
        {"\xF4\x90\x80\x80", QString(QChar(0xF4)) + QChar(0x90) + QChar(0x80) + QChar(0x80), 3},
    };
    for (const Case& c : cases) {
        const QString shown = ListLineText(c.bytes);
        EXPECT_EQ(shown, c.shown) << c.bytes;
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(), IsControlSymbol), c.symbols) << c.bytes;
    }
}

TEST_F(FormFixture, TheCounterGrowsToShowEveryDigit) {
    CWnd* counter = view->GetDlgItem(kCounterId);
    auto* label = qobject_cast<QLabel*>(counter->GetWidget());
    ASSERT_NE(label, nullptr);
    const QRect made = label->geometry();
    view->SetDlgItemText(kCounterId, "00042");
    EXPECT_EQ(label->geometry(), made);  // five digits fit as they always did
    // Six digits are the first to outgrow the template's width, and 2147483647 is the largest
    // value of a 32-bit int.
    for (const char* count : {"100000", "2147483647"}) {
        view->SetDlgItemText(kCounterId, count);
        const int text = label->fontMetrics().horizontalAdvance(QString(count));
        // contentsRect leaves out the border, so the digits must fit inside it. The label may grow
        // to the right only: its top left corner and height stay as made.
        EXPECT_GE(label->contentsRect().width(), text) << count;
        EXPECT_EQ(label->geometry().topLeft(), made.topLeft()) << count;
        EXPECT_EQ(label->height(), made.height()) << count;
    }
}

TEST_F(FormFixture, TheListGrowsWithTheWindowAndKeepsItsPlaceAtTheTemplateSize) {
    auto* area = qobject_cast<QScrollArea*>(view->GetWidget());
    ASSERT_NE(area, nullptr);
    QWidget* listWidget = list->GetWidget();
    QWidget* counter = view->GetDlgItem(kCounterId)->GetWidget();
    const QRect made = listWidget->geometry();
    const QRect counterMade = counter->geometry();
    const QSize form = area->widget()->size();
    // The border takes its width from both sides of the scroll area. Adding it twice makes the
    // inside exactly as large as the form, with nothing to scroll or to grow into.
    const int frame = 2 * area->frameWidth();
    area->resize(form + QSize(frame, frame));
    area->show();
    QApplication::processEvents();
    EXPECT_EQ(listWidget->geometry(), made);  // the window at the form's size: as ever
    area->resize(form + QSize(frame + 150, frame + 90));
    QApplication::processEvents();
    // The top left corner stays, and the right and bottom edges move by just the 150 and 90 pixels
    // the window gained. No scroll bar appears, because the form has grown as well.
    EXPECT_EQ(listWidget->geometry(), made.adjusted(0, 0, 150, 90));
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(counter->geometry(), counterMade);  // the rest of the form stays as it was
    area->resize(form / 2);
    QApplication::processEvents();
    // Shrinking after growing must bring back the template size, and the list does not go below
    // it.
    EXPECT_EQ(listWidget->geometry(), made);  // smaller than the form: the form scrolls
    area->hide();
}

// Copying gives the text as the list shows it: the arrows of line breaks, each boxed control
// as its symbol (a C1 control, which has none, as its code), UTF-8 as its characters.
TEST_F(FormFixture, CopyingGivesTheVisibleText) {
    // Inserted first, so the next line pushes this one down to row 1.
    Insert(0, "reply\x12\x7F\x85 \x01");
    Insert(0, "Msg Received: (j\xC3\xA9\r\n)");
    ASSERT_EQ(Rows().size(), 2u);
    const QString received =
        QString("Msg Received: (j") + QChar(0xE9) + QChar(0x2190) + QChar(0x21B5) + ")";
    // Controls below 0x20 are shown by the symbol at U+2400 plus their code, so 0x12 becomes
    // U+2412. DEL has its own symbol at U+2421, and the C1 byte 0x85 is written out as "<85>".
    const QString reply =
        QString("reply") + QChar(0x2412) + QChar(0x2421) + "<85> " + QChar(0x2401);
    EXPECT_EQ(View()->CopyText(false), "");  // no current row
    View()->setCurrentIndex(View()->model()->index(1, 0));
    EXPECT_EQ(View()->CopyText(false), reply);
    // With true the whole list is copied from the top, rows joined by a line feed and none after
    // the last.
    EXPECT_EQ(View()->CopyText(true), received + "\n" + reply);

    // Ctrl+C puts the current row on the clipboard.
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // A known text goes in first, so content left on the clipboard earlier cannot make the check
    // pass.
    clipboard->setText("before");
    View()->setCurrentIndex(View()->model()->index(0, 0));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
    // The key goes straight to the view, so the test does not depend on which window has the
    // focus.
    QApplication::sendEvent(View(), &press);
    EXPECT_EQ(clipboard->text(), received);
    // The line itself keeps its bytes.
    EXPECT_EQ(list->GetLine(0), "Msg Received: (j\xC3\xA9\r\n)");
}
