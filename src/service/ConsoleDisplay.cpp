#include "ConsoleDisplay.h"

#include <string>

#include "MessageBox.h"

void CConsoleDisplay::AddLine(const char* text) {
    std::string out = EscapeForConsole(text);
    out += '\n';
    WriteConsoleLine(out, TextPriority(text));
}

int CConsoleDisplay::ShowNotice(const char* text, const char* title) {
    return ShowMessageBox(nullptr, text, title, MB_OK | MB_TOPMOST);
}
