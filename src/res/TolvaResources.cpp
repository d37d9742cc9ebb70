// The resource table: the templates of the main form and the five dialogs, the menu and
// accelerators of the main window, the string table and the images.
#include "TolvaResources.h"

#include <iterator>

#include "Images.h"
#include "Resource.h"

namespace {

constexpr DWORD kButton = CS_TABSTOP;
// Goes only on the first radio button of a set; the ones after it pass 0. In kBeeper that is Off,
// so a button put before Off must take this style over from it.
constexpr DWORD kFirstRadio = CS_FIRST_IN_GROUP | CS_TABSTOP;
// Shared by the Beeper, LOOKUP and FLASH dialogs, so a change here alters all three. The About box
// spells out the same flags for itself.
constexpr DWORD kOptionDialog = DS_MODALFRAME | DS_CAPTION | DS_SYSMENU | DS_CENTER;

// 101: the service view's form; the list fills it below the two labels and the counter.
constexpr DialogItem kMainForm[] = {
    {ControlKind::ListBox, IDC_ACTIVITY_LIST, 2, 10, 230, 125, nullptr,
     CS_NOTIFY | CS_VSCROLL | CS_HSCROLL | CS_BORDER | CS_TABSTOP, 0},
    {ControlKind::StaticRight, IDC_CONNECTION_COUNTER, 162, 0, 23, 10, "00000",
     CS_SUNKEN | CS_BORDER, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 94, 2, 61, 8, "Total Connections:", 0, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 3, 2, 73, 8, "Current finger session", 0, 0},
};

// The icon's picture is named by the last field, not by the control id. IDI_ABOUT and IDD_ABOUTBOX
// are both 102 without a clash, because images and dialogs sit in separate arrays of the table.
constexpr DialogItem kAboutBox[] = {
    {ControlKind::Icon, IDC_STATIC, 14, 24, 20, 20, nullptr, 0, IDI_ABOUT},
    {ControlKind::DefPushButton, IDOK, 224, 9, 30, 15, "OK", kButton, 0},
    {ControlKind::GroupBox, IDC_STATIC, 4, 0, 259, 114, nullptr, 0, 0},
};

// Adjacent literals join into one text, so a piece that ends inside a sentence needs its trailing
// space. The blocks are placed by hand: the one at 52 is 40 high and ends at 92, the next starts
// at 97.
constexpr DialogItem kGeneralHelp[] = {
    {ControlKind::StaticLeft, IDC_STATIC, 16, 4, 140, 10, "Tolva General help and information:", 0,
     0},
    {ControlKind::DefPushButton, IDOK, 253, 4, 32, 15, "OK", kButton, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 10, 22, 290, 25,
     "Tolva is a finger server that listens for connections on port 79\n"
     "of your computer. When someone on the internet fingers you\n"
     "a msg is sent to their computer.\n\n",
     0, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 10, 52, 290, 40,
     "The MSG sent is the text in Finger.dat file, you can edit this\n"
     "file to say whatever you wish to send them.\n"
     "To make a Finger.dat FILE just make a file called Finger.txt, type  [default]  on first "
     "line and under that add the msg  you want sent.",
     0, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 10, 97, 290, 29,
     "To Add another user just type [newusername] and add text under that and so on . When "
     "your done rename finger.txt, finger.dat. Up to 11 users + the default can be added this "
     "way. When Tolva responds to a query it looks for [username]  ",
     0, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 10, 129, 290, 30,
     "And then sends whatever text is under that. If Tolva can't find a username it will send "
     "whatever is typed under the brackets [default]  Default is a mandatory name, the "
     "user-names can be made up. ",
     0, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 10, 169, 290, 55,
     "Finger.dat  needs to be in the same directory as Tolva.exe so Tolva can\n"
     "read it when you start the program.\n\n"
     "Tolva can be run Minimized.\n"
     "Total Connections shows how many people have fingered you.\n"
     "Current Session shows who fingered you and msgs sent.",
     0, 0},
};

// 109: the five sounds in a column inside the group box, the speaker, Test and SET below.
constexpr DialogItem kBeeper[] = {
    {ControlKind::GroupBox, IDC_STATIC, 6, 4, 116, 88, " Sound ", 0, 0},
    {ControlKind::RadioButton, IDC_SOUND_OFF, 13, 16, 104, 10, "Off", kFirstRadio, 0},
    {ControlKind::RadioButton, IDC_SOUND_LO, 13, 30, 104, 10, "Lo  -     Default Sound", 0, 0},
    {ControlKind::RadioButton, IDC_SOUND_MED, 13, 44, 104, 10, "Med  -  System Asterisk ", 0, 0},
    {ControlKind::RadioButton, IDC_SOUND_HI, 13, 58, 104, 10, "Hi  -     System Exclamation  ", 0,
     0},
    {ControlKind::RadioButton, IDC_SOUND_HI2, 13, 72, 104, 10, "Hi2  -    System Question  ", 0, 0},
    {ControlKind::Bitmap, IDC_STATIC, 8, 97, 22, 22, nullptr, 0, IDB_SPEAKER},
    {ControlKind::PushButton, IDC_SOUND_TEST, 44, 102, 34, 14, "Test", kButton | CS_DEFAULT_LOOK,
     0},
    {ControlKind::DefPushButton, IDOK, 86, 102, 34, 14, "SET", kButton, 0},
};

// 110: the question beside the icon, the three answers below it, OK at the bottom right.
constexpr DialogItem kLookup[] = {
    {ControlKind::DefPushButton, IDOK, 140, 66, 46, 14, "OK", kButton, 0},
    {ControlKind::RadioButton, IDC_LOOKUP_OFF, 14, 30, 174, 10, "Off", kFirstRadio, 0},
    {ControlKind::RadioButton, IDC_LOOKUP_MAIN_ONLY, 14, 41, 174, 10,
     "Show results in Main Window only", 0, 0},
    {ControlKind::RadioButton, IDC_LOOKUP_POPUP, 14, 52, 174, 10,
     "Show results in Main Window and Popup Notice", 0, 0},
    {ControlKind::StaticLeft, IDC_STATIC, 36, 7, 152, 18,
     "Lookup the Host name of the last IP address to connect:", 0, 0},
    {ControlKind::Icon, IDC_STATIC, 8, 5, 20, 20, nullptr, 0, IDI_LOOKUP},
};

// 130: On and Off in a frame above OK. The two buttons are the only group in the dialog.
constexpr DialogItem kFlash[] = {
    {ControlKind::DefPushButton, IDOK, 20, 41, 36, 14, "OK", kButton, 0},
    {ControlKind::RadioButton, IDC_FLASH_ON, 16, 11, 44, 10, "On", kFirstRadio, 0},
    {ControlKind::RadioButton, IDC_FLASH_OFF, 16, 23, 44, 10, "Off", 0, 0},
    {ControlKind::GroupBox, IDC_STATIC, 7, 2, 62, 35, nullptr, 0, 0},
};

// The array comes by reference so that N is deduced from it, and the item count follows when a
// control is added or removed. The template refers to the items, so they need static storage.
template <std::size_t N>
constexpr DialogTemplate Dialog(UINT id, const char* caption, const char* font, short cx, short cy,
                                DWORD style, const DialogItem (&items)[N]) {
    return {id, caption, font, 8, cx, cy, style, items, N};
}

// Each size has to cover the dialog's items. The main form's is exact: its list starts at 2, 10
// and is 230 by 125, which gives 232 by 135.
constexpr DialogTemplate kDialogs[] = {
    Dialog(IDD_MAIN_FORM, nullptr, "System", 232, 135, DS_CHILD | DS_BORDER | DS_3DLOOK, kMainForm),
    Dialog(IDD_ABOUTBOX, "About Tolva", "System", 267, 119,
           DS_MODALFRAME | DS_CAPTION | DS_SYSMENU | DS_CENTER, kAboutBox),
    Dialog(IDD_GENERAL_HELP, "General Help", "MS Sans Serif", 310, 226,
           DS_MODALFRAME | DS_CAPTION | DS_SYSMENU, kGeneralHelp),
    Dialog(IDD_BEEPER, "Beep on Connect", "MS Sans Serif", 128, 125, kOptionDialog, kBeeper),
    Dialog(IDD_LOOKUP, "LOOKUP - Finger client Host information", "MS Sans Serif", 195, 85,
           kOptionDialog, kLookup),
    Dialog(IDD_FLASH, "FLASH", "MS Sans Serif", 76, 60, kOptionDialog, kFlash),
};

// Every menu ends with a separator.
constexpr MenuEntry kTolvaMenu[] = {
    {"&Minimize", ID_MINIMIZE},    {nullptr, 0}, {"Beeper", ID_BEEPER}, {nullptr, 0},
    {"DNS Lookup", ID_DNS_LOOKUP}, {nullptr, 0}, {"Flash", ID_FLASH},   {nullptr, 0},
    {"E&xit", ID_APP_EXIT},        {nullptr, 0},
};
// A null text with id 0 is a separator, and it counts as an entry: three commands make six.
constexpr MenuEntry kHelpMenu[] = {
    {"Contents", ID_DEFAULT_HELP},     {nullptr, 0},
    {"General Help", ID_GENERAL_HELP}, {nullptr, 0},
    {"About Tolva....", ID_APP_ABOUT}, {nullptr, 0},
};
// The lengths include the separators: 10 entries for the first menu and 6 for the second.
constexpr PopupMenu kMainPopups[] = {
    {"&Tolva", kTolvaMenu, std::size(kTolvaMenu)},
    {"&Help", kHelpMenu, std::size(kHelpMenu)},
};
constexpr MenuResource kMenus[] = {{IDR_MAINFRAME, kMainPopups, std::size(kMainPopups)}};

// Each key sends a command id that the menus also hold, so key and menu entry arrive as the same
// command.
constexpr Accelerator kMainKeys[] = {
    {'M', FALT, ID_MINIMIZE},
    {VK_F1, 0, ID_DEFAULT_HELP},
    {'X', FALT, ID_APP_EXIT},
};
constexpr AcceleratorTable kAccelerators[] = {{IDR_MAINFRAME, kMainKeys, std::size(kMainKeys)}};

// The first text is a list split at its newlines: Finger Server, then Tolva. The counter format
// pads to five digits, so 42 becomes 00042, as wide as the 00000 the form starts with; 123456
// keeps all six digits. It takes exactly one int.
constexpr StringResource kStrings[] = {
    {IDR_MAINFRAME, "Finger Server\nTolva\n"},
    {AFX_IDS_APP_TITLE, "Tolva"},
    {IDS_COUNTER_FORMAT, "%.5d"},
};

}  // namespace

// The first call builds the table and later ones return the same object, so the reference stays
// valid after the call.
const ResourceTable& TolvaResources() {
    // The image pointers come from calls made at run time, so this array cannot be constexpr like
    // the others. It is static because the table keeps pointing to it.
    static const ImageResource images[] = {
        {IDR_MAINFRAME, MainFrameIconXpm()},
        {IDI_ABOUT, AboutIconXpm()},
        {IDI_LOOKUP, LookupIconXpm()},
        {IDB_SPEAKER, SpeakerBitmapXpm()},
    };
    // Filled by position: each array is followed by its own length, and the pairs must keep the
    // order of the members in ResourceTable.
    static const ResourceTable table{
        kDialogs,      std::size(kDialogs),      kMenus,   std::size(kMenus),
        kAccelerators, std::size(kAccelerators), kStrings, std::size(kStrings),
        images,        std::size(images),
    };
    return table;
}
