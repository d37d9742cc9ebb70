#include "FingerCheck.h"

#include <cstdio>
#include <cstring>

#include "FingerData.h"
#include "FingerFile.h"
#include "FingerTable.h"
#include "MessageBox.h"

namespace {

// Standard output is flushed after each line so that the boxes on standard error stand
// between the lines where a server's would.
void Line(const char* text) {
    std::printf("%s\n", text);
    (void)std::fflush(stdout);  // a console that is gone has nobody to tell
}

char g_szCheckText[kFileTextSize];

}  // namespace

int CheckFingerFile(const char* pszPath) {
    SetHeadless(true);  // boxes on standard error, never a window
    const char* path = pszPath != nullptr ? pszPath : "Finger.dat";
    std::memset(g_fingerTable, 0, sizeof g_fingerTable);
    const bool read = ReadFingerFile(path, g_szCheckText);
    { CFingerTable table(g_szCheckText); }  // the loader's boxes, if any, appear now
    if (!read) {
        Line("Quit program and make Finger.dat file in same dir folder as Tolva.exe");
        Line("***ERROR: CAN NOT READ Finger.dat FILE");
        (void)AfxMessageBox("Error: Can not read Finger.dat file. (F1 for help)", MB_ICONSTOP);
    }
    const int status =
        (g_nTableStatus >= 0 && g_nTableStatus < kStatusCount) ? g_nTableStatus : TS_INDEX_ERROR;
    bool fatal = false;
    int users = g_nSectionCount - 1;
    switch (status) {
        case TS_TOO_MANY_NAMES:
            fatal = true;
            (void)AfxMessageBox(
                "Error: Over MAX [user] names in Finger.dat File.\n (11 names + default "
                "allowed)\n Delete some users or make new Finger.dat\nSee Tolva.hlp",
                MB_ICONSTOP);
            break;
        case TS_FILE_TOO_BIG: {
            fatal = true;
            char text[200];
            std::snprintf(text, sizeof text,
                          "Error:Finger.dat File is too Big! Max file size allowed is "
                          "(%d)bytes.\nDelete some text or make new Finger.dat\nSee Tolva.hlp",
                          24576);
            (void)AfxMessageBox(text, MB_ICONSTOP);
            break;
        }
        case TS_BRACKET_ERROR:
            (void)AfxMessageBox("Error: BRACKET ERROR( Odd # of: [ ] in Finger.Dat File.",
                                MB_ICONSTOP);
            break;
        case TS_NO_DEFAULT:
            (void)AfxMessageBox("ERROR: No [default] name in finger.dat File.", MB_ICONSTOP);
            users = g_nSectionCount;
            break;
        default:
            break;
    }
    // A fatal file ends a server before these lines; a refused reload shows them, and so
    // does the check: they say what the file holds.
    char line[160];
    std::snprintf(line, sizeof line, "There are: %d [USER] names in finger.dat file", users);
    Line(line);
    std::snprintf(line, sizeof line, "File Status(finger.dat): %.70s", g_szStatusText[status]);
    Line(line);
    std::snprintf(line, sizeof line,
                  fatal ? "tolva --check: a server does not start on %.80s (it ends with status 1)"
                        : "tolva --check: a server starts on %.80s",
                  path);
    Line(line);
    return fatal ? 1 : 0;
}
