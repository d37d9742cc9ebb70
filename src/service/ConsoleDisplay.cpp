/*
 * Turns list lines, session counts and notices into console output, the first two through
 * WriteConsoleLine with a priority, notices through ShowMessageBox.
 */
#include "ConsoleDisplay.h"

#include <cstdio>
#include <string>

#include "ConsoleWriter.h"
#include "MessageBox.h"

void CConsoleDisplay::AddLine(const char* text) {
    std::string out = EscapeForConsole(text);
    // Added after the escaping, so it stays a real line end.
    out += '\n';
    WriteConsoleLine(out, TextPriority(text));
}

int CConsoleDisplay::ShowNotice(const char* text, const char* title) {
    return ShowMessageBox(nullptr, text, title, MB_OK | MB_TOPMOST);
}

void CConsoleDisplay::ShowOpenSessions(int nOpen, int nOf) {
    char line[64];
    std::snprintf(line, sizeof line, "Sessions open: %d of %d\n", nOpen, nOf);
    WriteConsoleLine(line, kPriorityActivity);
}
