// What a screen reader learns of the window and the option dialogs, read through the
// toolkit's accessibility interfaces (the ones its AT-SPI bridge serves): the radio buttons'
// role, the activity list's name, the counter's label, and the rows as they are copied.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BeeperDlg.h"
#include "FlashDlg.h"
#include "FormView.h"
#include "ListBox.h"
#include "ListBoxView.h"
#include "LookupDlg.h"
#include "ModalScript.h"
#include "OptionSettings.h"
#include "Pump.h"
#include "Resource.h"
#include "Resources.h"
#include "TolvaResources.h"

namespace {

// The option values the dialogs show and set, one object for the whole test.
COptionSettings& DialogSettings() {
    static COptionSettings settings;
    return settings;
}

// Null for a control the dialog lacks as well as for one without a widget, so each caller asserts
// on the result before using it. The toolkit keeps ownership of the interface; callers must not
// delete it.
QAccessibleInterface* Accessible(CWnd* control) {
    return control != nullptr && control->GetWidget() != nullptr
               ? QAccessible::queryAccessibleInterface(control->GetWidget())
               : nullptr;
}

// The resource table has to be in place before a dialog or form is created, so it is set here,
// ahead of each test's body.
class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override { SetResourceTable(&TolvaResources()); }
};

struct RadioCase {
    const char* dialog;
    // A plain function pointer: the lambdas stored here cannot capture anything, which is why they
    // reach the settings through DialogSettings().
    std::unique_ptr<CDialog> (*make)();
    std::vector<int> radios;
};

TEST_F(AccessibilityTest, EveryOptionRadioIsARadioButtonAndTellsWhetherItIsChosen) {
    const RadioCase cases[] = {
        {"Beep on Connect",
         [] { return std::unique_ptr<CDialog>(new CBeeperDlg(DialogSettings())); },
         {IDC_SOUND_OFF, IDC_SOUND_LO, IDC_SOUND_MED, IDC_SOUND_HI, IDC_SOUND_HI2}},
        {"LOOKUP",
         [] { return std::unique_ptr<CDialog>(new CLookupDlg(DialogSettings())); },
         {IDC_LOOKUP_OFF, IDC_LOOKUP_MAIN_ONLY, IDC_LOOKUP_POPUP}},
        {"FLASH",
         [] { return std::unique_ptr<CDialog>(new CFlashDlg(DialogSettings())); },
         {IDC_FLASH_ON, IDC_FLASH_OFF}},
    };
    for (const RadioCase& c : cases) {
        std::unique_ptr<CDialog> dlg = c.make();
        // The checks run inside the callback, while the dialog is open and its controls have
        // widgets; Escape at the end closes it, so that RunModal returns and the next case can
        // start.
        RunModal(*dlg, [&](CDialog& d) {
            // The last one clicked is the one chosen, and the only one.
            ClickControl(d, c.radios.back());
            for (int id : c.radios) {
                QAccessibleInterface* radio = Accessible(d.GetDlgItem(id));
                ASSERT_NE(radio, nullptr) << c.dialog << " " << id;
                EXPECT_EQ(radio->role(), QAccessible::RadioButton) << c.dialog << " " << id;
                EXPECT_TRUE(radio->state().checkable) << c.dialog << " " << id;
                // The state is a one-bit field, cast to bool to compare with the expected truth
                // value. For FLASH, IDC_FLASH_OFF is last in the list and was clicked, so
                // IDC_FLASH_ON must read unchecked and IDC_FLASH_OFF checked.
                EXPECT_EQ(static_cast<bool>(radio->state().checked), id == c.radios.back())
                    << c.dialog << " " << id;
            }
            PressEscape(d);
        });
    }
}

class MainFormAccessibility : public AccessibilityTest {
  protected:
    void SetUp() override {
        // The base class goes first: it sets the table before the form is created from
        // IDD_MAIN_FORM. If the view cannot be created, the fatal assertion keeps the test body
        // from running with a half-made form.
        AccessibilityTest::SetUp();
        m_form = std::make_unique<CFormView>(IDD_MAIN_FORM);
        ASSERT_TRUE(m_form->CreateView(nullptr));
    }
    std::unique_ptr<CFormView> m_form;
};

TEST_F(MainFormAccessibility, TheListIsNamedByItsLabelAndTheCounterTiedToItsOwn) {
    QAccessibleInterface* list = Accessible(m_form->GetDlgItem(IDC_ACTIVITY_LIST));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Current finger session"));

    QAccessibleInterface* counter = Accessible(m_form->GetDlgItem(IDC_CONNECTION_COUNTER));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(QAccessible::Name), QStringLiteral("00000"));  // its value
    // The counter's own name is its value, so its caption can be learned only through the label
    // relation. Comparing whole vectors also fails when there is no label or more than one.
    std::vector<QString> labels;
    for (const auto& [other, relation] : counter->relations(QAccessible::Label)) {
        labels.push_back(other->text(QAccessible::Name));
    }
    EXPECT_EQ(labels, std::vector<QString>{QStringLiteral("Total Connections:")});
}

TEST_F(MainFormAccessibility, ARowReadsAsCopiedWithTheSymbolsNotTheControlBytes) {
    // The cast gives null both for a missing control and for one of another type, so one assertion
    // covers both.
    auto* box = dynamic_cast<CListBox*>(m_form->GetDlgItem(IDC_ACTIVITY_LIST));
    ASSERT_NE(box, nullptr);
    (void)box->SendMessage(LB_INSERTSTRING, 0,
                           reinterpret_cast<LPARAM>("Msg Sent: (Joe.\r\n\x12)"));
    auto* view = dynamic_cast<ListBoxView*>(box->GetWidget());
    ASSERT_NE(view, nullptr);
    // The row went in through the box, by message; the view has to catch up before its rows are
    // read.
    view->CatchUp();
    QAccessibleInterface* list = Accessible(box);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->childCount(), 1);
    QAccessibleInterface* row = list->child(0);
    ASSERT_NE(row, nullptr);
    const QString spoken = row->text(QAccessible::Name);
    // Each control byte reads as one symbol: \r as U+2190, \n as U+21B5, and 0x12 as U+2412, which
    // is 0x2400 + 0x12. The printable characters stay as they are.
    EXPECT_EQ(spoken, QString::fromUtf8("Msg Sent: (Joe.\u2190\u21B5\u2412)"));
    // Ties the spoken text to the copied one, so a change to either alone fails here.
    EXPECT_EQ(spoken, view->CopyText(true));
}

}  // namespace
