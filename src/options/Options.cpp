#include "Options.h"

#include "Resource.h"
#include "System.h"
#include "WinTypes.h"

int g_bBeepOn = 0;
int g_nBeepSound = 0;
int g_nBeepRadio = IDC_SOUND_OFF;
// Start-up chooses the real default (CFingerApp::SetFlashDefault); Off until then.
int g_nFlashRadio = IDC_FLASH_OFF;
int g_nLookupMode = 0;
int g_nLookupRadio = IDC_LOOKUP_OFF;
int g_nOpenNotices = 0;

const char g_szMainTitle[] = "Tolva - Finger Server";

void PlayBeep() {
    static constexpr UINT kSoundTypes[] = {MB_OK, MB_ICONASTERISK, MB_ICONEXCLAMATION,
                                           MB_ICONQUESTION};
    if (g_nBeepSound < 1 || g_nBeepSound > 4) {
        return;
    }
    // A sound that cannot be played is no reason to bother the user.
    (void)MessageBeep(kSoundTypes[g_nBeepSound - 1]);
}

void FlashOnce() {
    if (g_nFlashRadio == IDC_FLASH_OFF) {
        return;
    }
    HWND hWnd = FindWindowA(nullptr, g_szMainTitle);
    if (hWnd == 0) {
        return;
    }
    // Normal first, so the inverting call always leaves the title bar flashed, whatever
    // state an earlier flash left it in. The previous states are of no interest.
    (void)FlashWindow(hWnd, FALSE);
    (void)FlashWindow(hWnd, TRUE);
}

void FlashReset() {
    if (g_nFlashRadio == IDC_FLASH_OFF) {
        return;
    }
    HWND hWnd = FindWindowA(nullptr, g_szMainTitle);
    if (hWnd != 0) {
        (void)FlashWindow(hWnd, FALSE);  // the previous state is of no interest
    }
}

void SetLookupMode(int nMode) {
    g_nLookupMode = nMode;
    if (nMode == 1) {
        g_nLookupRadio = IDC_LOOKUP_MAIN_ONLY;
    }
}
