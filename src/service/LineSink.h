// Where the lines of an event go: the activity list and the log at once (the service), or a
// session's group (CLineGroup), kept until the session is over and then shown and written
// whole.
#pragma once

class CLineSink {
  public:
    virtual ~CLineSink() = default;
    // At the top of the activity list.
    virtual void AddLine(const char* text) = 0;
    // Appended to the log, followed by the line end.
    virtual void LogLine(const char* text) = 0;
    // Appended to the log as it stands.
    virtual void LogRecord(const char* text) = 0;

  protected:
    CLineSink() = default;
    CLineSink(const CLineSink&) = default;
    CLineSink& operator=(const CLineSink&) = default;
};
