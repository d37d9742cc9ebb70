/*
 * Builds a constant resource table in static storage and installs it by address. Arrays of items,
 * menu entries and keys are joined by pointer and count into dialogs, menus and accelerator
 * tables, and those into one root. The frame's menu, accelerators, title and icon are tied
 * together by sharing the id kFrameId.
 */
#include "GuiTestResources.h"

namespace {

const char* const kIconXpm[] = {"2 2 2 1", "a c #000000", "b c #FFFFFF", "ab", "ba"};

// The list is 230 by 125 at (2, 10), so it reaches exactly to the right and bottom edges of the
// 232 by 135 form.
const DialogItem kFormItems[] = {
    {ControlKind::ListBox, kListId, 2, 10, 230, 125, nullptr,
     CS_BORDER | CS_VSCROLL | CS_HSCROLL | CS_NOTIFY | CS_TABSTOP, 0},
    {ControlKind::StaticRight, kCounterId, 162, 0, 23, 10, "00000", CS_SUNKEN | CS_BORDER, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 94, 2, 61, 8, "Total Connections:", 0, 0},
};

const DialogItem kDialogItems[] = {
    {ControlKind::DefPushButton, 1, 80, 4, 40, 14, "OK", CS_TABSTOP, 0},
    {ControlKind::RadioButton, 110, 8, 20, 60, 10, "Off", CS_FIRST_IN_GROUP, 0},
    {ControlKind::RadioButton, 111, 8, 32, 60, 10, "Lo", 0, 0},
    {ControlKind::RadioButton, 112, 8, 44, 60, 10, "Med", 0, 0},
    {ControlKind::PushButton, 116, 8, 60, 40, 24, "Test", CS_DEFAULT_LOOK, 0},
    {ControlKind::RadioButton, 120, 70, 20, 40, 10, "On", CS_FIRST_IN_GROUP, 0},
    {ControlKind::RadioButton, 121, 70, 32, 40, 10, "Off", 0, 0},
    {ControlKind::GroupBox, IDC_STATIC, 4, 12, 66, 46, " Sound ", 0, 0},
    {ControlKind::Icon, IDC_STATIC, 100, 60, 20, 20, nullptr, 0, 102},
};

const DialogTemplate kDialogs[] = {
    {kFormId, nullptr, "System", 8, 232, 135, DS_CHILD | DS_BORDER | DS_3DLOOK, kFormItems,
     sizeof kFormItems / sizeof kFormItems[0]},
    {kDialogId, "Beep on Connect", "MS Sans Serif", 8, 128, 95,
     DS_MODALFRAME | DS_CENTER | DS_SYSMENU | DS_CAPTION, kDialogItems,
     sizeof kDialogItems / sizeof kDialogItems[0]},
};

const MenuEntry kTolvaMenu[] = {
    {"&Minimize", kCmdMinimize}, {nullptr, 0}, {"E&xit", kCmdExit}, {nullptr, 0}};
const MenuEntry kHelpMenu[] = {
    {"Contents", kCmdHelp}, {nullptr, 0}, {"About Tolva....", kCmdAbout}, {nullptr, 0}};
const PopupMenu kPopups[] = {{"&Tolva", kTolvaMenu, 4}, {"&Help", kHelpMenu, 4}};
const MenuResource kMenus[] = {{kFrameId, kPopups, 2}};

const Accelerator kKeys[] = {
    {'M', FALT, kCmdMinimize}, {VK_F1, 0, kCmdHelp}, {'X', FALT, kCmdExit}};
const AcceleratorTable kAccelerators[] = {{kFrameId, kKeys, 3}};

// "%.5d" pads with zeros to at least five digits: 42 gives "00042", while 100000 keeps its six.
const StringResource kStrings[] = {
    {kFrameId, "Finger Server\nTolva\n"}, {kCounterId, "%.5d"}, {57344, "Tolva"}};

const ImageResource kImages[] = {{kFrameId, kIconXpm}, {102, kIconXpm}};

// The counts here and in the menu and accelerator tables are written by hand, so they must change
// whenever an entry is added or removed.
const ResourceTable kTable{kDialogs, 2, kMenus, 1, kAccelerators, 1, kStrings, 3, kImages, 2};

}  // namespace

void UseGuiTestResources() {
    SetResourceTable(&kTable);
}
