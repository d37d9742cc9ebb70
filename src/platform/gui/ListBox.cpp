#include "ListBox.h"

#include <QListWidget>
#include <QString>

#include <cstdio>
#include <cstring>

#include "MessageBox.h"
#include "QtText.h"

namespace {

// Line breaks inside a line are drawn as arrows (glyphs every desktop font has), so one
// stored line stays one row.
QString Shown(const std::string& line) {
    QString text = TextFromBytes(line.data(), line.size());
    text.replace(QChar('\r'), QChar(0x2190));  // leftwards arrow
    text.replace(QChar('\n'), QChar(0x21B5));  // downwards arrow with corner leftwards
    return text;
}

// The widget that draws the lines, or null. A headless list draws nothing, so it keeps its
// lines to itself and spares the toolkit's per-row work on every connection.
QListWidget* Drawn(QWidget* widget) {
    return IsHeadless() ? nullptr : qobject_cast<QListWidget*>(widget);
}

}  // namespace

int CListBox::InsertString(int index, const char* text) {
    const int count = GetCount();
    if (index == -1) {
        index = count;
    }
    if (index < 0 || index > count) {
        return LB_ERR;
    }
    if (text == nullptr) {
        text = "";
    }
    const auto line = m_lines.emplace(m_lines.begin() + index, text);
    if (IsHeadless()) {
        // Headless runs show the activity list on standard output, one line per insertion.
        std::string out = EscapeForConsole(text);
        out += '\n';
        WriteConsoleLine(out);
    } else if (auto* list = Drawn(GetWidget())) {
        list->insertItem(index, Shown(*line));
    }
    return index;
}

int CListBox::DeleteString(UINT index) {
    if (index >= m_lines.size()) {
        return LB_ERR;
    }
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    if (auto* list = Drawn(GetWidget())) {
        delete list->takeItem(static_cast<int>(index));
    }
    return GetCount();
}

int CListBox::GetCount() const {
    return static_cast<int>(m_lines.size());
}

std::string CListBox::GetLine(int index) const {
    if (index < 0 || index >= GetCount()) {
        return {};
    }
    return m_lines[static_cast<std::size_t>(index)];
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
            if (auto* list = Drawn(GetWidget())) {
                list->clear();
            }
            return 0;
        case LB_GETCOUNT:
            return GetCount();
        case LB_GETTEXTLEN:
            return index >= 0 && index < GetCount() ? static_cast<LRESULT>(GetLine(index).size())
                                                    : LB_ERR;
        case LB_GETTEXT: {
            auto* buffer = reinterpret_cast<char*>(lParam);
            if (buffer == nullptr || index < 0 || index >= GetCount()) {
                return LB_ERR;
            }
            // The message's contract: the caller's buffer holds LB_GETTEXTLEN + 1 bytes.
            const std::string& line = m_lines[static_cast<std::size_t>(index)];
            std::memcpy(buffer, line.data(), line.size());
            buffer[line.size()] = '\0';
            return static_cast<LRESULT>(line.size());
        }
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}
