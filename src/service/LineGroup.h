// A session's group of lines (many sessions at once): every line of the session kept in
// order until the session is over, then shown and written whole, so that no other session's
// line comes between them. The group's records reach Tolva.log in one write (one open, one
// write, one close), so that a group lands whole or not at all; the bytes are those of its
// records written one by one.
//
// Plain data on the GUI thread; Flush calls out to the display and the log writer, neither of
// which runs a nested loop.
#pragma once

#include <string>
#include <vector>

#include "LineSink.h"

class CServiceLog;

class CLineGroup : public CLineSink {
  public:
    // The group is shown through shown (its AddLine) and written through log.
    CLineGroup(CLineSink& shown, CServiceLog& log) : m_shown(shown), m_log(log) {}

    void AddLine(const char* text) override;
    void LogLine(const char* text) override;
    void LogRecord(const char* text) override;

    // The lines shown in their order, the records written in one append; the group is empty
    // afterwards.
    void Flush();
    bool Empty() const { return m_lines.empty(); }

  private:
    enum class LineKind { kShow, kLogLine, kLogRecord };

    CLineSink& m_shown;
    CServiceLog& m_log;
    std::vector<std::pair<LineKind, std::string>> m_lines;
};
