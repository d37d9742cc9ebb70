// The list box control and its messages.
#pragma once

#include <deque>
#include <string>

#include "Wnd.h"

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr int LB_ERR = -1;

// A list box made from a dialog item. It keeps its own copy of each line's bytes; the lines
// are drawn as UTF-8 where valid, else one byte one character. In headless mode every
// inserted line is also written to standard output, escaped, one line each.
//
// Messages: LB_INSERTSTRING (wParam index, -1 for the end; lParam const char*) returns the
// index; LB_DELETESTRING (wParam index) returns the count left; LB_GETCOUNT the count;
// LB_GETTEXTLEN / LB_GETTEXT (lParam char* of at least len+1 bytes) read a line back.
class CListBox : public CWnd {
  public:
    int InsertString(int index, const char* text);
    int DeleteString(UINT index);
    int GetCount() const;
    // The bytes of line index, or empty when there is no such line.
    std::string GetLine(int index) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    std::deque<std::string> m_lines;  // the list's own copies, top first; cheap at both ends
};
