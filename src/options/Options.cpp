#include "Options.h"

#include "System.h"
#include "WinTypes.h"

const char g_szMainTitle[] = "Tolva - Finger Server";

void PlayBeep(const COptionSettings& settings) {
    static constexpr UINT kSoundTypes[] = {MB_OK, MB_ICONASTERISK, MB_ICONEXCLAMATION,
                                           MB_ICONQUESTION};
    if (settings.m_nBeepSound < 1 || settings.m_nBeepSound > 4) {
        return;
    }
    // A sound that cannot be played is no reason to bother the user.
    (void)MessageBeep(kSoundTypes[settings.m_nBeepSound - 1]);
}

void FlashOnce(const COptionSettings& settings) {
    if (settings.m_nFlashRadio == IDC_FLASH_OFF) {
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

void FlashReset(const COptionSettings& settings) {
    if (settings.m_nFlashRadio == IDC_FLASH_OFF) {
        return;
    }
    HWND hWnd = FindWindowA(nullptr, g_szMainTitle);
    if (hWnd != 0) {
        (void)FlashWindow(hWnd, FALSE);  // the previous state is of no interest
    }
}
