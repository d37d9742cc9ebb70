#include "FingerCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FileVerdict.h"
#include "FingerData.h"
#include "FingerFile.h"
#include "FingerTable.h"
#include "LineSink.h"
#include "MessageBox.h"
#include "RegularFile.h"
#include "StatusReport.h"

namespace {

// What the check has to say, in its order: list lines (standard output) and boxes (standard
// error), held until the verdict is known.
struct CheckEvent {
    bool bBox = false;
    MessageBoxRecord record;       // a line's text is the record's
    int priority = kPriorityInfo;  // a line's, to a journal
};

class CCheckSink : public CLineSink {
  public:
    explicit CCheckSink(std::vector<CheckEvent>& events) : m_events(events) {}
    void AddLine(const char* text, int priority) override {
        m_events.push_back({false, {text, "", 0}, priority});
    }
    void LogLine(const char* /*text*/) override {}
    void LogRecord(const char* /*text*/) override {}

  private:
    std::vector<CheckEvent>& m_events;
};

void Say(const char* line, int priority) {
    WriteConsoleLine(std::string(line) + "\n", priority);
}

// Why a file that is refused without a fatal status cannot be served: the system's words
// for one that cannot be opened (a mistyped path among them), else what it is.
const char* RefusalReason(const char* path, bool bRead) {
    if (bRead) {
        return "no section";
    }
    char probe[1];
    std::size_t got = 0;
    errno = 0;
    switch (ReadRegularFile(path, probe, 0, &got)) {
        case FileReadResult::kCannotOpen:
            return errno != 0 ? std::strerror(errno) : "cannot be read";
        case FileReadResult::kNotRegular:
            return "not a regular file";
        case FileReadResult::kRead:
            break;
    }
    return "no text in it";
}

}  // namespace

int CheckFingerFile(const char* pszPath) {
    SetHeadless(true);  // boxes on standard error, never a window
    const char* path = pszPath != nullptr ? pszPath : "Finger.dat";
    std::vector<CheckEvent> events;
    MessageBoxHook previous = SetMessageBoxHook([&events](const MessageBoxRecord& record) {
        events.push_back({true, record});
        return IDOK;
    });
    const FingerFileLoad load = LoadFingerFile(path);
    const bool read = load.bRead;
    const int status = load.table->Status();
    const int sections = load.table->SectionCount();
    CStatusReport::ShowLoadWarnings(load.warnings);  // the read's and the loader's, told first
    const FileVerdict verdict = JudgeFingerFile(read, status, sections);
    CCheckSink sink(events);
    char line[200];
    if (verdict.refused != nullptr && !verdict.fatal) {
        // As a reload tells it, the status line and the box; the server keeps its messages.
        sink.Tell({.kind = EventKind::kFileRefused, .text = verdict.refused});
        (void)AfxMessageBox(verdict.szBox, MB_ICONSTOP);
        std::snprintf(line, sizeof line, "tolva --check: a reload does not take %.80s: %s", path,
                      RefusalReason(path, read));
    } else {
        // A fatal file ends a server before the status lines; the check shows them all the
        // same: they say what the file holds.
        if (verdict.fatal) {
            (void)AfxMessageBox(verdict.szBox, MB_ICONSTOP);
        }
        CStatusReport(sink).ReportStatusLines(status, sections);
        std::snprintf(
            line, sizeof line,
            verdict.fatal
                ? "tolva --check: a server does not start on %.80s (it ends with status 1)"
                : "tolva --check: a server starts on %.80s",
            path);
    }
    (void)SetMessageBoxHook(std::move(previous));
    const bool passed = verdict.refused == nullptr;
    // Under the journal a reload runs the check first: a file that passes is told there by
    // the server's reload, which comes next, so the check's own lines and boxes would say
    // everything twice. There it says its verdict alone.
    if (!passed || !ConsoleIsJournal(1)) {
        for (const CheckEvent& event : events) {
            if (event.bBox) {
                (void)ShowMessageBox(nullptr, event.record.text.c_str(),
                                     event.record.caption.c_str(), event.record.style);
            } else {
                Say(event.record.text.c_str(), event.priority);
            }
        }
    }
    // The verdict: a file a server or a reload refuses is an error to a journal.
    Say(line, passed ? kPriorityInfo : kPriorityError);
    return passed ? 0 : 1;
}
