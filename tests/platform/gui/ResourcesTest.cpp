/*
 * Checks that dialogs, menus, accelerators, images and strings are found by id and that unknown
 * ids give null, then that CString loads and formats such strings. Each test registers the shared
 * test resources first, since the lookups read from them.
 */
#include <gtest/gtest.h>

#include "CString.h"
#include "GuiTestResources.h"
#include "Resources.h"

TEST(Resources, LookupsFindByIdAndMissOtherwise) {
    UseGuiTestResources();
    ASSERT_NE(FindDialogTemplate(kDialogId), nullptr);
    EXPECT_STREQ(FindDialogTemplate(kDialogId)->caption, "Beep on Connect");
    EXPECT_EQ(FindDialogTemplate(999), nullptr);
    ASSERT_NE(FindMenuResource(kFrameId), nullptr);
    EXPECT_EQ(FindMenuResource(kFrameId)->popupCount, 2u);
    EXPECT_NE(FindAcceleratorTable(kFrameId), nullptr);
    EXPECT_EQ(FindAcceleratorTable(kFormId), nullptr);
    EXPECT_NE(FindImageResource(102), nullptr);
    EXPECT_EQ(FindStringResource(12345), nullptr);
}

TEST(CString, LoadStringAndFormat) {
    UseGuiTestResources();
    CString format;
    ASSERT_TRUE(format.LoadString(kCounterId));
    struct Case {
        int value;
        const char* text;
    };
    // The width is a minimum: 1 is padded to 00001, while 100000 keeps all six digits.
    for (const Case& c : {Case{0, "00000"}, Case{1, "00001"}, Case{100000, "100000"}}) {
        CString counter;
        counter.Format(format, c.value);
        EXPECT_STREQ(counter, c.text);
    }
    CString missing("kept?");
    // A failed load empties the string; the old text does not survive.
    EXPECT_FALSE(missing.LoadString(4242));
    EXPECT_TRUE(missing.IsEmpty());

    std::string big(5000, 'x');
    CString longer;
    longer.Format("[%s]", big.c_str());
    // 5000 characters plus two brackets: long output must not be cut.
    EXPECT_EQ(longer.GetLength(), 5002);
}
