// Tolva.log: the writer of its records. Each write opens, appends and closes the file, so a
// record lands whole or not at all; the records that could not be written are counted and
// owned up to in the first write that works again. The user hears of a failing log once (a
// box opened from a handler of its own, through the service's window), and again only after a
// write has worked in between.
//
// Re-entrancy: a write never opens a box itself; the box's nested loop runs from
// OnWriteFailedBox, which touches nothing of the writer once the box is open.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "WinTypes.h"

// The service to itself: a log write failed; its box opens from a handler of its own.
constexpr UINT WM_LOG_WRITE_FAILED = WM_USER + 16;  // 1040

class CServiceLog {
  public:
    // The window that the failure's box is posted to; 0 until there is one.
    void SetWindow(HWND hWnd) { m_hWnd = hWnd; }
    // The service is being destroyed: no window is left to show a box from.
    void SetEnding() { m_bEnding = true; }

    // A text followed by the line end, and a text as it stands.
    void Line(const char* text);
    void Record(const char* text);
    // One write operation of nRecords records: its parts land together or not at all.
    bool Append(std::initializer_list<const char*> parts, int nRecords);
    bool Append(const char* const* parts, std::size_t nParts, int nRecords);

    // "\r\n***Tolva (v3.00): Start Session %s"; a log that cannot be opened gets its box now,
    // which is the word on the failure.
    void WriteStartRecord(const char* stamp);
    // The connection count and the END record, in one write.
    void WriteEndRecords(int nConnections, const char* stamp);

    // The handler of WM_LOG_WRITE_FAILED.
    void OnWriteFailedBox();

  private:
    void WriteFailed(int nRecords, int error);

    HWND m_hWnd = 0;
    bool m_bEnding = false;
    // Records that could not be written since the last write that could; the user has been
    // told once of the failure (a write that works again resets both).
    int m_nLostRecords = 0;
    bool m_bLogFailureShown = false;
    char m_szLogFailure[200] = {};
};
