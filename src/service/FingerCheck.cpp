#include "FingerCheck.h"

#include <cstdio>
#include <cstring>

#include "FingerData.h"
#include "FingerFile.h"
#include "FingerTable.h"
#include "LineSink.h"
#include "MessageBox.h"
#include "StatusReport.h"

namespace {

// The list lines go to standard output, flushed after each so that the boxes on standard
// error stand between them where a server's would; nothing goes to a log.
class CCheckSink : public CLineSink {
  public:
    void AddLine(const char* text) override {
        std::printf("%s\n", text);
        (void)std::fflush(stdout);  // a console that is gone has nobody to tell
    }
    void LogLine(const char* /*text*/) override {}
    void LogRecord(const char* /*text*/) override {}
};

char g_szCheckText[kFileTextSize];

}  // namespace

int CheckFingerFile(const char* pszPath) {
    SetHeadless(true);  // boxes on standard error, never a window
    const char* path = pszPath != nullptr ? pszPath : "Finger.dat";
    std::memset(g_fingerTable, 0, sizeof g_fingerTable);
    const bool read = ReadFingerFile(path, g_szCheckText);
    { CFingerTable table(g_szCheckText); }  // the loader's boxes, if any, appear now
    CCheckSink sink;
    CStatusReport report(sink);
    report.ReportFileRead(read);
    // A fatal file ends a server before the status lines; the check shows them all the same:
    // they say what the file holds.
    char box[1024];
    const bool fatal = CStatusReport::FormatFatalStatus(g_nTableStatus, box, sizeof box);
    if (fatal) {
        (void)AfxMessageBox(box, MB_ICONSTOP);
    }
    report.ReportStatusLines(g_nTableStatus, g_nSectionCount);
    char line[160];
    std::snprintf(line, sizeof line,
                  fatal ? "tolva --check: a server does not start on %.80s (it ends with status 1)"
                        : "tolva --check: a server starts on %.80s",
                  path);
    sink.AddLine(line);
    return fatal ? 1 : 0;
}
