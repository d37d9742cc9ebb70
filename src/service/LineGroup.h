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

    // Seen at once by whoever watches the shown sink: the group keeps the lines, not the
    // events.
    void Witness(const ServiceEvent& event) override { m_shown.Witness(event); }
    void AddLine(const char* text, int priority) override;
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
    struct Line {
        LineKind kind;
        int priority;  // shown lines: what it is to a journal
        std::string text;
    };
    std::vector<Line> m_lines;
};
