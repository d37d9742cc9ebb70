// Window and system services: sounds, title-bar flashing, finding and showing top-level
// windows, the version query and the help service. Tests can record sounds and help calls.
#pragma once

#include <functional>
#include <string>

#include "WinTypes.h"

// Plays the desktop sound of a message-box type: MB_OK the default sound, MB_ICONASTERISK,
// MB_ICONEXCLAMATION, MB_ICONQUESTION; falls back to the toolkit's beep.
BOOL MessageBeep(UINT uType);
using BeepHook = std::function<void(UINT uType)>;
BeepHook SetBeepHook(BeepHook hook);
// Stops the sound worker for good; the program calls it before its application object goes.
// A worker held up inside the sound system is not waited for beyond a moment.
void ShutdownSounds();

// bInvert TRUE toggles the title bar's flash state and asks for attention; FALSE returns it
// to normal. Returns the state before the call (TRUE when it was flashed).
BOOL FlashWindow(HWND hWnd, BOOL bInvert);
BOOL IsWindowFlashed(HWND hWnd);

// The first of our top-level frame windows whose title is exactly lpWindowName (class name
// ignored); 0 when none.
HWND FindWindowA(const char* lpClassName, const char* lpWindowName);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsIconic(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
// Brings the top-level window forward and gives it the keyboard.
BOOL SetForegroundWindow(HWND hWnd);

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// Fails when the size field is not sizeof(OSVERSIONINFOA) (148).
BOOL GetVersionExA(OSVERSIONINFOA* info);

constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_FINDER = 0x000B;
// The parts of the guide that HELP_CONTEXT opens at (dwData); any other opens it at its top.
constexpr DWORD HELP_TOPIC_FINGER_FILE = 1;  // Finger.dat
// Shows the program's guide that goes with the help file lpszHelp (help/tolva.html beside
// it, or share/tolva/help/tolva.html of the prefix it is in) in the program's help window, at
// its contents (HELP_FINDER) or at the topic dwData (HELP_CONTEXT); when there is none, says
// in a box which help file it looked for. TRUE when shown. The window can be used while a
// box or a dialog is open: it then comes in front of them until it is closed.
BOOL WinHelp(HWND hWnd, const char* lpszHelp, UINT uCommand, DWORD dwData);
using HelpHook = std::function<BOOL(const std::string& file, UINT command)>;
HelpHook SetHelpHook(HelpHook hook);

// The program file's full path ("/usr/bin/tolva"); empty when unknown.
std::string GetModuleFileName();
