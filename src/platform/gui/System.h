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

constexpr UINT HELP_FINDER = 0x000B;
// Opens the help file with the desktop's handler when it exists, else says in a box that it
// is missing and where it was looked for. Returns TRUE when the file was handed on.
BOOL WinHelp(HWND hWnd, const char* lpszHelp, UINT uCommand, DWORD dwData);
using HelpHook = std::function<BOOL(const std::string& file, UINT command)>;
HelpHook SetHelpHook(HelpHook hook);

// The program file's full path ("/usr/bin/tolva"); empty when unknown.
std::string GetModuleFileName();
