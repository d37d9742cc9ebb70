// The resource table against the program's published layout: templates, images, strings.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "Resource.h"
#include "TolvaResources.h"

namespace {

// A control with an id is found by it; one without by its kind and, when given, its text.
const DialogItem* FindItem(const DialogTemplate& t, int id, ControlKind kind, const char* text) {
    // For an id other than IDC_STATIC the kind is not looked at, so a control of the wrong kind is
    // still returned and the caller can report the mismatch. IDC_STATIC is shared by many
    // controls, so there the search goes on until kind and text both fit; with a null text the
    // first of that kind is taken.
    for (std::size_t i = 0; i < t.itemCount; ++i) {
        const DialogItem& item = t.items[i];
        if (item.id != id) {
            continue;
        }
        if (id != IDC_STATIC) {
            return &item;
        }
        // An item without text never matches a given text, and the null check keeps strcmp from a
        // null pointer.
        const bool textMatches =
            text == nullptr || (item.text != nullptr && std::strcmp(item.text, text) == 0);
        if (item.kind == kind && textMatches) {
            return &item;
        }
    }
    return nullptr;
}

class ResourceTableTest : public ::testing::Test {
  protected:
    void SetUp() override { SetResourceTable(&TolvaResources()); }
};

TEST_F(ResourceTableTest, TemplatesCarryTheirControls) {
    // Put in x, y, cx and cy together when a row does not pin the position; only x is tested for
    // it.
    constexpr short kAny = -1;
    struct Row {
        UINT dialog;
        int id;
        ControlKind kind;
        const char* text;  // null: not compared (or the control has none)
        short x, y, cx, cy;
        DWORD style;  // flags that must be set
    };
    // Control ids are mostly written as numbers, so renumbering a constant in Resource.h cannot
    // slip through. They are unique only within a dialog: 114 is a sound choice in IDD_BEEPER and
    // "Off" in IDD_LOOKUP, so a row always needs both dialog and id.
    const Row rows[] = {
        {IDD_MAIN_FORM, 10, ControlKind::ListBox, nullptr, 2, 10, 230, 125,
         CS_NOTIFY | CS_VSCROLL | CS_HSCROLL | CS_BORDER | CS_TABSTOP},
        {IDD_MAIN_FORM, 61204, ControlKind::StaticRight, "00000", 162, 0, 23, 10,
         CS_SUNKEN | CS_BORDER},
        {IDD_MAIN_FORM, IDC_STATIC, ControlKind::StaticLeft, "Total Connections:", 94, 2, 61, 8, 0},
        {IDD_MAIN_FORM, IDC_STATIC, ControlKind::StaticLeft, "Current finger session", 3, 2, 73, 8,
         0},
        {IDD_ABOUTBOX, 1, ControlKind::DefPushButton, "OK", 224, 9, 30, 15, 0},
        {IDD_ABOUTBOX, IDC_STATIC, ControlKind::Icon, nullptr, 14, 24, 20, 20, 0},
        {IDD_ABOUTBOX, IDC_STATIC, ControlKind::GroupBox, nullptr, 4, 0, 259, 114, 0},
        {IDD_GENERAL_HELP, 1, ControlKind::DefPushButton, "OK", 253, 4, 32, 15, 0},
        {IDD_GENERAL_HELP, IDC_STATIC, ControlKind::StaticLeft,
         "Tolva General help and information:", 16, 4, 140, 10, 0},
        {IDD_GENERAL_HELP, IDC_STATIC, ControlKind::StaticLeft,
         "Tolva is a finger server that listens for connections on port 79\nof your computer. "
         "When someone on the internet fingers you\na msg is sent to their computer.\n\n",
         10, 22, 290, 25, 0},
        {IDD_BEEPER, 1, ControlKind::DefPushButton, "SET", kAny, kAny, kAny, kAny, 0},
        {IDD_BEEPER, 110, ControlKind::RadioButton, "Off", kAny, kAny, kAny, kAny,
         CS_FIRST_IN_GROUP},
        {IDD_BEEPER, 111, ControlKind::RadioButton, "Lo  -     Default Sound", kAny, kAny, kAny,
         kAny, 0},
        {IDD_BEEPER, 112, ControlKind::RadioButton, "Med  -  System Asterisk ", kAny, kAny, kAny,
         kAny, 0},
        {IDD_BEEPER, 113, ControlKind::RadioButton, "Hi  -     System Exclamation  ", kAny, kAny,
         kAny, kAny, 0},
        {IDD_BEEPER, 114, ControlKind::RadioButton, "Hi2  -    System Question  ", kAny, kAny, kAny,
         kAny, 0},
        {IDD_BEEPER, 116, ControlKind::PushButton, "Test", kAny, kAny, kAny, kAny, CS_DEFAULT_LOOK},
        {IDD_BEEPER, IDC_STATIC, ControlKind::GroupBox, " Sound ", kAny, kAny, kAny, kAny, 0},
        {IDD_BEEPER, IDC_STATIC, ControlKind::Bitmap, nullptr, kAny, kAny, kAny, kAny, 0},
        {IDD_LOOKUP, 1, ControlKind::DefPushButton, "OK", kAny, kAny, kAny, kAny, 0},
        {IDD_LOOKUP, 114, ControlKind::RadioButton, "Off", kAny, kAny, kAny, kAny,
         CS_FIRST_IN_GROUP},
        {IDD_LOOKUP, 115, ControlKind::RadioButton, "Show results in Main Window only", kAny, kAny,
         kAny, kAny, 0},
        {IDD_LOOKUP, 116, ControlKind::RadioButton, "Show results in Main Window and Popup Notice",
         kAny, kAny, kAny, kAny, 0},
        {IDD_LOOKUP, IDC_STATIC, ControlKind::StaticLeft,
         "Lookup the Host name of the last IP address to connect:", kAny, kAny, kAny, kAny, 0},
        {IDD_LOOKUP, IDC_STATIC, ControlKind::Icon, nullptr, kAny, kAny, kAny, kAny, 0},
        {IDD_FLASH, 1, ControlKind::DefPushButton, "OK", kAny, kAny, kAny, kAny, 0},
        {IDD_FLASH, 131, ControlKind::RadioButton, "On", kAny, kAny, kAny, kAny, 0},
        {IDD_FLASH, 132, ControlKind::RadioButton, "Off", kAny, kAny, kAny, kAny, 0},
        {IDD_FLASH, IDC_STATIC, ControlKind::GroupBox, nullptr, kAny, kAny, kAny, kAny, 0},
    };
    for (const Row& r : rows) {
        // Names the row in each failure message, since all rows share the same checks. A null text
        // is replaced by "", as appending a null pointer to a std::string is undefined.
        const std::string where = "dialog " + std::to_string(r.dialog) + " control " +
                                  std::to_string(r.id) + " " + (r.text ? r.text : "");
        const DialogTemplate* t = FindDialogTemplate(r.dialog);
        // Fatal, because t is dereferenced next; the rows after a missing dialog or control are
        // then not checked in that run.
        ASSERT_NE(t, nullptr) << where;
        const DialogItem* item = FindItem(*t, r.id, r.kind, r.text);
        ASSERT_NE(item, nullptr) << where;
        // Can only fail for a control found by its id; an IDC_STATIC one was already chosen by
        // kind.
        EXPECT_EQ(item->kind, r.kind) << where;
        if (r.text != nullptr) {
            EXPECT_STREQ(item->text, r.text) << where;
        }
        if (r.x != kAny) {
            // Comparing the four numbers as one array makes a failure print the whole rectangle.
            EXPECT_EQ((std::to_array<short>({item->x, item->y, item->cx, item->cy})),
                      (std::to_array<short>({r.x, r.y, r.cx, r.cy})))
                << where;
        }
        // Only the flags the row names must be set; further ones are allowed, and a row with style
        // 0 passes whatever the control has.
        EXPECT_EQ(item->style & r.style, r.style) << where;
        // Every control lies inside its dialog.
        EXPECT_LE(item->x + item->cx, t->cx) << where;
        // Touching the edge counts as inside: the main form's list box starts at 10 and is 125
        // high, which gives exactly the 135 of the form.
        EXPECT_LE(item->y + item->cy, t->cy) << where;
        // A picture shows an image the table has.
        if (item->kind == ControlKind::Icon || item->kind == ControlKind::Bitmap) {
            EXPECT_NE(FindImageResource(item->imageId), nullptr) << where;
        }
    }
}

TEST_F(ResourceTableTest, DialogsHaveTheirCaptionsFontsAndSizes) {
    struct Row {
        UINT id;
        const char* caption;
        const char* font;
        short cx, cy;
        // The exact number of controls, so one added to or dropped from a dialog is noticed even
        // if no row of the test above lists it.
        std::size_t items;
    };
    const Row rows[] = {
        {101, nullptr, "System", 232, 135, 4},
        {102, "About Tolva", "System", 267, 119, 3},
        {106, "General Help", "MS Sans Serif", 310, 226, 7},
        {109, "Beep on Connect", "MS Sans Serif", 128, 125, 9},
        {110, "LOOKUP - Finger client Host information", "MS Sans Serif", 195, 85, 6},
        {130, "FLASH", "MS Sans Serif", 76, 60, 4},
    };
    for (const Row& r : rows) {
        const DialogTemplate* t = FindDialogTemplate(r.id);
        ASSERT_NE(t, nullptr) << r.id;
        // The dialog without a caption must be a child window, as the form sits inside the frame;
        // the style is checked for this case only.
        if (r.caption == nullptr) {
            EXPECT_EQ(t->caption, nullptr) << r.id;
            EXPECT_NE(t->style & DS_CHILD, 0u) << r.id;
        } else {
            EXPECT_STREQ(t->caption, r.caption) << r.id;
        }
        EXPECT_STREQ(t->fontName, r.font) << r.id;
        // The point size is the same for all six dialogs, so it has no column in the table.
        EXPECT_EQ(t->pointSize, 8) << r.id;
        EXPECT_EQ(t->cx, r.cx) << r.id;
        EXPECT_EQ(t->cy, r.cy) << r.id;
        EXPECT_EQ(t->itemCount, r.items) << r.id;
    }
}

TEST_F(ResourceTableTest, StringsAndImages) {
    EXPECT_STREQ(FindStringResource(57344), "Tolva");
    EXPECT_STREQ(FindStringResource(2), "Finger Server\nTolva\n");
    // The same number as the counter control's id in the main form. The precision pads with zeros
    // to five digits, so 1 is formatted as 00001.
    EXPECT_STREQ(FindStringResource(61204), "%.5d");
    for (UINT id : {2u, 102u, 104u, 108u}) {
        const ImageResource* image = FindImageResource(id);
        ASSERT_NE(image, nullptr) << id;
        int w = 0, h = 0, colours = 0, perPixel = 0;
        // The first string of an XPM holds width, height, number of colours and characters per
        // pixel. All four must be read before going on, since they give the indices and lengths
        // used below.
        ASSERT_EQ(std::sscanf(image->xpm[0], "%d %d %d %d", &w, &h, &colours, &perPixel), 4);
        EXPECT_EQ(w, 32) << id;
        EXPECT_EQ(h, 32) << id;
        for (int row = 0; row < h; ++row) {
            // The pixel rows come after the header string and one string per colour: with 16
            // colours, row 0 is string 17. A row has perPixel characters for each pixel, so at 32
            // pixels it is 32 characters long with one and 64 with two.
            EXPECT_EQ(std::strlen(image->xpm[1 + colours + row]),
                      static_cast<std::size_t>(w * perPixel))
                << id << " row " << row;
        }
    }
}

}  // namespace
