// Message boxes as the core services know them: the test hook, the headless console, the
// program's end, the modal depth. A box shown as a window is the desktop's (platform/gui
// installs its presenter at start); without one a box goes to standard error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "MessageBox.h"
#include "Utf8.h"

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

// ASCII's controls, DEL and the backslash itself; every byte from 0x80 on is looked at as a
// possible C1 control (below).
bool MayNeedEscape(unsigned char c) {
    return c < 0x20 || c >= 0x7F || c == '\\';
}

void AppendHex(std::string& out, unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

// One byte or sequence at p that may need an escape; returns the bytes it took. A C1 control
// (0x80 to 0x9F) is one to a terminal as a lone byte and as the UTF-8 of U+0080 to U+009F
// (C2 80 to C2 9F): both are escaped byte by byte. Every other UTF-8 character, and every
// other byte above 0x7F, goes over as it is.
std::size_t AppendEscaped(std::string& out, const unsigned char* p, std::size_t n) {
    const unsigned char c = *p;
    switch (c) {
        case '\\':
            out += "\\\\";
            return 1;
        case '\r':
            out += "\\r";
            return 1;
        case '\n':
            out += "\\n";
            return 1;
        case '\t':
            out += "\\t";
            return 1;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) {
        AppendHex(out, c);
        return 1;
    }
    unsigned long codePoint = 0;
    const std::size_t length = Utf8SequenceAt(p, n, &codePoint);
    if (length == 0) {
        if (c <= 0x9F) {
            AppendHex(out, c);
        } else {
            out += static_cast<char>(c);
        }
        return 1;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (codePoint >= 0x80 && codePoint <= 0x9F) {
            AppendHex(out, p[i]);
        } else {
            out += static_cast<char>(p[i]);
        }
    }
    return length;
}

int g_nModalDepth = 0;
bool g_bShuttingDown = false;

// What a box is to a journal: what its icon says (the stop sign an error, the exclamation
// mark a warning), or the priority its caller gave, the more severe of the two.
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
    return record.priority > 0 ? std::min(priority, record.priority) : priority;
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
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + std::strlen(text);
    while (p < end) {
        // Plain characters go over in runs: most lines have nothing to escape.
        const unsigned char* run = p;
        while (p < end && !MayNeedEscape(*p)) {
            ++p;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p < end) {
            p += AppendEscaped(out, p, static_cast<std::size_t>(end - p));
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

namespace {

int ShowRecord(CWnd* owner, const MessageBoxRecord& record) {
    BoxState& s = State();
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

}  // namespace

int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT style) {
    return ShowRecord(
        owner, {text != nullptr ? text : "", caption != nullptr ? caption : State().title, style});
}

int AfxMessageBox(const char* text, UINT style, UINT /*helpId*/) {
    return ShowMessageBox(nullptr, text, nullptr, style);
}

int AfxMessageBoxAs(int priority, const char* text, UINT style) {
    return ShowRecord(nullptr, {text != nullptr ? text : "", State().title, style, priority});
}
