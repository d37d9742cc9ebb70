// Where the lines of an event go: the activity list and the log at once (the service), or a
// session's group (CLineGroup), kept until the session is over and then shown and written
// whole. An event is told (Tell): whoever watches the sink sees it as it happens (Witness),
// then its lines, rendered in one place, arrive here.
#pragma once

#include "ServiceEvent.h"

class CLineSink {
  public:
    virtual ~CLineSink() = default;

    // The event seen, then its lines.
    void Tell(const ServiceEvent& event) {
        Witness(event);
        RenderEvent(event, *this);
    }
    // An event as it happens, before its lines; nothing by default.
    virtual void Witness(const ServiceEvent& /*event*/) {}

    // At the top of the activity list; priority: what it is to a journal.
    virtual void AddLine(const char* text, int priority) = 0;
    // Appended to the log, followed by the line end.
    virtual void LogLine(const char* text) = 0;
    // Appended to the log as it stands.
    virtual void LogRecord(const char* text) = 0;

  protected:
    CLineSink() = default;
    CLineSink(const CLineSink&) = default;
    CLineSink& operator=(const CLineSink&) = default;
};
