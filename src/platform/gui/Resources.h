// Resource tables: dialog templates, menus, accelerators, strings and images, looked up by
// numeric id. The tables themselves are data of the program (src/res); the program installs
// them once at start-up with SetResourceTable.
#pragma once

#include <cstddef>

#include "WinTypes.h"

enum class ControlKind {
    PushButton,     // BS_PUSHBUTTON (the "default-button style" flag in style draws it as default)
    DefPushButton,  // BS_DEFPUSHBUTTON: Enter presses it
    RadioButton,    // auto radio button; firstInGroup starts a new group
    GroupBox,
    StaticLeft,   // static text, left-aligned, word-wrapped
    StaticRight,  // static text, right-aligned
    ListBox,
    Icon,    // picture showing icon imageId
    Bitmap,  // picture showing bitmap imageId
};

// Control style flags the templates name (beyond the kind).
constexpr DWORD CS_BORDER = 0x0001;          // thin border
constexpr DWORD CS_SUNKEN = 0x0002;          // sunken edge
constexpr DWORD CS_FIRST_IN_GROUP = 0x0004;  // WS_GROUP: first radio button of its group
constexpr DWORD CS_TABSTOP = 0x0008;
constexpr DWORD CS_VSCROLL = 0x0010;
constexpr DWORD CS_HSCROLL = 0x0020;
constexpr DWORD CS_NOTIFY = 0x0040;        // list box sends notifications
constexpr DWORD CS_DEFAULT_LOOK = 0x0080;  // push button drawn in the default-button style

// Dialog styles.
constexpr DWORD DS_MODALFRAME = 0x0001;
constexpr DWORD DS_CENTER = 0x0002;
constexpr DWORD DS_SYSMENU = 0x0004;
constexpr DWORD DS_CAPTION = 0x0008;
constexpr DWORD DS_CHILD = 0x0010;  // a form: child window, no caption
constexpr DWORD DS_BORDER = 0x0020;
constexpr DWORD DS_3DLOOK = 0x0040;

constexpr int IDC_STATIC = -1;

struct DialogItem {
    ControlKind kind;
    int id;              // IDC_STATIC for none
    short x, y, cx, cy;  // dialog units
    const char* text;    // may be null
    DWORD style;         // CS_* flags
    UINT imageId;        // Icon/Bitmap: the image resource id
};

struct DialogTemplate {
    UINT id;
    const char* caption;  // null for a form
    const char* fontName;
    int pointSize;
    short cx, cy;  // dialog units
    DWORD style;   // DS_* flags
    const DialogItem* items;
    std::size_t itemCount;
};

struct MenuEntry {
    const char* text;  // null: a separator; '&' marks the mnemonic
    UINT id;
};

struct PopupMenu {
    const char* title;
    const MenuEntry* entries;
    std::size_t entryCount;
};

struct MenuResource {
    UINT id;
    const PopupMenu* popups;
    std::size_t popupCount;
};

// Virtual keys used by accelerators: letters are their upper-case ASCII code.
constexpr UINT VK_F1 = 0x70;
constexpr UINT FALT = 0x10;
constexpr UINT FCONTROL = 0x08;
constexpr UINT FSHIFT = 0x04;

struct Accelerator {
    UINT key;        // virtual key
    UINT modifiers;  // FALT | FCONTROL | FSHIFT
    UINT command;
};

struct AcceleratorTable {
    UINT id;
    const Accelerator* entries;
    std::size_t entryCount;
};

struct StringResource {
    UINT id;
    const char* text;
};

// An image in XPM form (an array of C strings), so it lives in the source as text.
struct ImageResource {
    UINT id;
    const char* const* xpm;
};

struct ResourceTable {
    const DialogTemplate* dialogs;
    std::size_t dialogCount;
    const MenuResource* menus;
    std::size_t menuCount;
    const AcceleratorTable* accelerators;
    std::size_t acceleratorCount;
    const StringResource* strings;
    std::size_t stringCount;
    const ImageResource* images;  // icons and bitmaps share one id space
    std::size_t imageCount;
};

void SetResourceTable(const ResourceTable* table);
const DialogTemplate* FindDialogTemplate(UINT id);
const MenuResource* FindMenuResource(UINT id);
const AcceleratorTable* FindAcceleratorTable(UINT id);
const char* FindStringResource(UINT id);  // null when missing
const ImageResource* FindImageResource(UINT id);
