// What the service says of Finger.dat and of itself, at start-up and at each reload: the
// boxes of the load's warnings and of the table's status, the user count and status lines,
// the end of a headless process that cannot serve, and the status a service manager shows
// for us (systemctl status). It shows and tells; what the program does about a table is
// its service's to decide.
//
// Re-entrancy: the boxes run nested loops, in which the service keeps serving; the report
// keeps nothing of its own across them.
#pragma once

#include <vector>

#include "FingerFile.h"
#include "LineSink.h"

class CStatusReport {
  public:
    // The lines go to the sink (the service: list and log at once).
    explicit CStatusReport(CLineSink& sink) : m_sink(sink) {}

    // The two list lines and the box of a Finger.dat that could not be read.
    void ReportFileRead(bool bFileRead);
    // The boxes a read and load of Finger.dat asked for, in their order.
    static void ShowLoadWarnings(const std::vector<LoadWarning>& warnings);
    // The box of a fatal status (too many names, too big: IsFatalStatus); for every status
    // that is served, its boxes and lines.
    void ReportTableStatus(int nStatus, int nSections);
    // The box text of a fatal status into text: true; false for every status that is served.
    static bool FormatFatalStatus(int nStatus, char* text, int size);
    // The boxes of a served status, then the user count and status lines.
    void ReportStatusLines(int nStatus, int nSections);

    // The service manager's status line: what we do and the status of the table in service
    // (nStatus); ready marks the moment we serve, and the end of a reload. A refused reload
    // names what refused the file instead: the status in service would look fine while the
    // file is not. Nothing is sent when no manager started us.
    static void TellServiceManager(bool ready, const char* doing, int nStatus,
                                   const char* refused = nullptr, bool kept = true);
    // Headless, nobody could read the error or close the program: it ends, with the end
    // records the service's destruction writes, and a service manager learns that it failed.
    static void EndIfHeadless(const char* doing, int nStatus);

  private:
    CLineSink& m_sink;
    char m_szText[1024] = {};
};
