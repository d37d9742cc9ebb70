// Message boxes as the core services know them: the test hook, the headless console, the
// program's end, the modal depth. A box shown as a window is the desktop's (platform/gui
// installs its presenter at start); without one a box goes to standard error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "MessageBox.h"

namespace {

struct BoxState {
    MessageBoxHook hook;
    MessageBoxPresenter presenter = nullptr;
    bool headless = false;
    std::string title = "Tolva";
};

BoxState& State() {
    static BoxState state;
    return state;
}

bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '\\';
}

int g_nModalDepth = 0;
bool g_bShuttingDown = false;

// What a box is to a journal: what the program's table of texts says, else what its icon
// says (the stop sign an error, the exclamation mark a warning); the more severe of the two.
int BoxPriority(const MessageBoxRecord& record) {
    int priority = kPriorityInfo;
    switch (record.style & MB_ICONMASK) {
        case MB_ICONSTOP:
            priority = kPriorityError;
            break;
        case MB_ICONEXCLAMATION:
            priority = kPriorityWarning;
            break;
        default:
            break;
    }
    return std::min(priority, TextPriority(record.text.c_str()));
}

int WriteBoxToConsole(const MessageBoxRecord& record) {
    WriteConsoleError(EscapeForConsole(record.caption.c_str()) + ": " +
                          EscapeForConsole(record.text.c_str()) + "\n",
                      BoxPriority(record));
    return IDOK;
}

}  // namespace

std::string EscapeForConsole(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    const char* p = text;
    while (*p != '\0') {
        // Plain characters go over in runs: most lines have nothing to escape.
        const char* run = p;
        while (*p != '\0' && !NeedsEscape(static_cast<unsigned char>(*p))) {
            ++p;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        if (*p == '\0') {
            break;
        }
        auto c = static_cast<unsigned char>(*p++);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    return std::exchange(State().hook, std::move(hook));
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    return std::exchange(State().presenter, presenter);
}

void SetHeadless(bool headless) {
    State().headless = headless;
}
bool IsHeadless() {
    return State().headless;
}

void SetAppTitle(const char* title) {
    State().title = title != nullptr ? title : "";
}
const char* GetAppTitle() {
    return State().title.c_str();
}

void SetShuttingDown(bool shuttingDown) {
    g_bShuttingDown = shuttingDown;
}
bool IsShuttingDown() {
    return g_bShuttingDown;
}
int ModalDepth() {
    return g_nModalDepth;
}
void EnterModal() {
    ++g_nModalDepth;
}
void LeaveModal() {
    --g_nModalDepth;
}

int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT style) {
    BoxState& s = State();
    MessageBoxRecord record{text != nullptr ? text : "", caption != nullptr ? caption : s.title,
                            style};
    if (s.hook) {
        return s.hook(record);
    }
    if (s.headless || s.presenter == nullptr) {
        return WriteBoxToConsole(record);
    }
    if (g_bShuttingDown) {
        return 0;
    }
    int result = 0;
    if (!s.presenter(owner, record, &result)) {
        return WriteBoxToConsole(record);  // no desktop to show it on after all
    }
    return result;
}

int AfxMessageBox(const char* text, UINT style, UINT /*helpId*/) {
    return ShowMessageBox(nullptr, text, nullptr, style);
}
