/*
 * Stores a list box's lines as shared, unchanging strings and serves them to direct callers and
 * through the LB_ messages. Each change to the lines ends in Changed, which gives the view only
 * this window's handle; the view reads the lines itself when it catches up. In headless mode the
 * view is left alone and inserted lines go to the console.
 */
#include "ListBox.h"

#include <cstring>

#include "ListBoxView.h"
#include "MessageBox.h"

void CListBox::Changed() {
    // A headless list draws nothing: its lines went to standard output.
    if (IsHeadless()) {
        return;
    }
    if (auto* view = dynamic_cast<ListBoxView*>(GetWidget())) {
        view->LinesChanged(m_hWnd);
    }
}

int CListBox::InsertString(int index, const char* text, int priority) {
    const int count = GetCount();
    if (index == -1) {
        index = count;
    }
    // An index equal to the count appends: with 3 lines, 0 to 3 are accepted, while 4 or -2
    // returns LB_ERR before anything is stored or written.
    if (index < 0 || index > count) {
        return LB_ERR;
    }
    if (text == nullptr) {
        text = "";
    }
    // Each insertion makes its own string, even for repeated text, because the view tells lines
    // apart by address.
    m_lines.insert(m_lines.begin() + index, std::make_shared<const std::string>(text));
    if (IsHeadless()) {
        // Headless runs show the activity list on standard output, one line per insertion.
        std::string out = EscapeForConsole(text);
        out += '\n';
        WriteConsoleLine(out, priority);
    }
    Changed();
    return index;
}

int CListBox::DeleteString(UINT index) {
    // The index is unsigned, so a -1 sent as wParam becomes a huge number and fails this one test.
    if (index >= m_lines.size()) {
        return LB_ERR;
    }
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    Changed();
    return GetCount();
}

int CListBox::GetCount() const {
    return static_cast<int>(m_lines.size());
}

std::string CListBox::GetLine(int index) const {
    if (index < 0 || index >= GetCount()) {
        return {};
    }
    return *m_lines[static_cast<std::size_t>(index)];
}

LRESULT CListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const int index = static_cast<int>(wParam);
    switch (message) {
        case LB_ADDSTRING:
            // Not sorted: a new line goes to the end.
            return InsertString(-1, reinterpret_cast<const char*>(lParam));
        case LB_INSERTSTRING:
            return InsertString(index, reinterpret_cast<const char*>(lParam));
        case LB_DELETESTRING:
            return DeleteString(static_cast<UINT>(wParam));
        case LB_RESETCONTENT:
            m_lines.clear();
            Changed();
            return 0;
        case LB_GETCOUNT:
            return GetCount();
        case LB_GETTEXTLEN:
            // An empty line gives 0, distinct from LB_ERR, which is -1.
            return index >= 0 && index < GetCount()
                       ? static_cast<LRESULT>(m_lines[static_cast<std::size_t>(index)]->size())
                       : LB_ERR;
        case LB_GETTEXT: {
            auto* buffer = reinterpret_cast<char*>(lParam);
            if (buffer == nullptr || index < 0 || index >= GetCount()) {
                return LB_ERR;
            }
            // The message's contract: the caller's buffer holds LB_GETTEXTLEN + 1 bytes.
            const std::string& line = *m_lines[static_cast<std::size_t>(index)];
            std::memcpy(buffer, line.data(), line.size());
            buffer[line.size()] = '\0';
            // The terminator is not counted: "abc" fills four bytes and returns 3.
            return static_cast<LRESULT>(line.size());
        }
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}
