// The list box control and its messages.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "ConsoleWriter.h"
#include "Wnd.h"

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr int LB_ERR = -1;

// One line of a list box. Shared, so that the rows on screen keep the bytes they show until
// the widget has caught up with the list, and so that a line is known by its address.
using ListLine = std::shared_ptr<const std::string>;

// A list box made from a dialog item. It keeps its own copy of each line's bytes; its widget
// shows them, catching up at most once per frame of the screen. In headless mode every
// inserted line is written to standard output instead, escaped, one line each.
//
// Messages: LB_INSERTSTRING (wParam index, -1 for the end; lParam const char*) returns the
// index; LB_DELETESTRING (wParam index) returns the count left; LB_GETCOUNT the count;
// LB_GETTEXTLEN / LB_GETTEXT (lParam char* of at least len+1 bytes) read a line back.
class CListBox : public CWnd {
  public:
    // priority: what the line is to a journal, when a headless list writes it out.
    int InsertString(int index, const char* text, int priority = kPriorityInfo);
    int DeleteString(UINT index);
    int GetCount() const;
    // The bytes of line index, or empty when there is no such line.
    std::string GetLine(int index) const;

    // Every line, top first.
    const std::deque<ListLine>& Lines() const { return m_lines; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void Changed();

    std::deque<ListLine> m_lines;  // the list's own copies, top first; cheap at both ends
};
