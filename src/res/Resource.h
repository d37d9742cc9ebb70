// Numeric resource ids: windows, dialogs, controls, strings, commands and images are all
// referred to by these numbers, shared between the tables in this directory and the code.
#pragma once

#include "WinTypes.h"

// Shared by the document template: menu, accelerators, main icon and document string.
constexpr UINT IDR_MAINFRAME = 2;

// Dialog templates.
constexpr UINT IDD_MAIN_FORM = 101;
constexpr UINT IDD_ABOUTBOX = 102;
constexpr UINT IDD_GENERAL_HELP = 106;
constexpr UINT IDD_BEEPER = 109;
constexpr UINT IDD_LOOKUP = 110;
constexpr UINT IDD_FLASH = 130;

// Images: icons and the bitmap share one id space.
constexpr UINT IDI_ABOUT = 102;
constexpr UINT IDI_LOOKUP = 104;
constexpr UINT IDB_SPEAKER = 108;

// Controls of the main form.
constexpr int IDC_ACTIVITY_LIST = 10;
constexpr int IDC_CONNECTION_COUNTER = 61204;

// Controls of Beep on Connect.
constexpr int IDC_SOUND_OFF = 110;
constexpr int IDC_SOUND_LO = 111;
constexpr int IDC_SOUND_MED = 112;
constexpr int IDC_SOUND_HI = 113;
constexpr int IDC_SOUND_HI2 = 114;
constexpr int IDC_SOUND_TEST = 116;

// Controls of LOOKUP.
constexpr int IDC_LOOKUP_OFF = 114;
constexpr int IDC_LOOKUP_MAIN_ONLY = 115;
constexpr int IDC_LOOKUP_POPUP = 116;

// Controls of FLASH; the checked button's id is the flash option's value itself.
constexpr int IDC_FLASH_ON = 131;
constexpr int IDC_FLASH_OFF = 132;

// Commands.
constexpr UINT ID_GENERAL_HELP = 32768;
constexpr UINT ID_MINIMIZE = 32776;
constexpr UINT ID_BEEPER = 32779;
constexpr UINT ID_DNS_LOOKUP = 32780;
constexpr UINT ID_FLASH = 32781;
constexpr UINT ID_TRAY_SHOW_HIDE = 32790;  // the tray icon's menu and click
constexpr UINT ID_APP_ABOUT = 57664;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_DEFAULT_HELP = 57671;

// Strings. The counter format shares its id with the counter field it fills.
constexpr UINT AFX_IDS_APP_TITLE = 57344;
constexpr UINT IDS_COUNTER_FORMAT = 61204;
