// Each load case of Finger.dat through the pure loader, then what start-up shows of it: the
// load's warnings as boxes, then the status report's boxes and lines, in that order. No
// service and no window: the fatal statuses, which end a real start, are seen here too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FingerData.h"
#include "FingerTable.h"
#include "LineSink.h"
#include "MessageBox.h"
#include "StatusReport.h"

namespace {

// What was shown, in its order: "box: " and the box's text, or "line: " and the line's.
class CShownSink : public CLineSink {
  public:
    // Keeps a reference to the test's own vector, which the message box hook fills too; that one
    // shared list is what makes the order of boxes and lines checkable.
    explicit CShownSink(std::vector<std::string>& shown) : m_shown(shown) {}
    void AddLine(const char* text, int /*priority*/) override {
        m_shown.push_back(std::string("line: ") + text);
    }
    // Text meant for the log alone is dropped, so it never counts as shown.
    void LogLine(const char* /*text*/) override {}
    void LogRecord(const char* /*text*/) override {}

  private:
    std::vector<std::string>& m_shown;
};

// Zero-filled, so a content copied in without a terminator is still followed by zeros.
struct ReadBuffer {
    char sz[kFileTextSize] = {};
};

struct ReportCase {
    const char* label;
    std::string content;
    int status;
    std::vector<std::string> shown;
};

// gtest prints a parameter through this operator, so a failure names the case and does not dump
// thousands of bytes of content.
std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
    return os << c.label;
}

std::string Box(const std::string& text) {
    return "box: " + text;
}
std::string Line(const std::string& text) {
    return "line: " + text;
}
// [default] is not counted among the users: "Served" has two sections and shows 1, while
// "NoDefault" has two others and shows 2.
std::vector<std::string> StatusLines(const std::string& users, const std::string& status) {
    return {Line("There are: " + users + " [USER] names in finger.dat file"),
            Line("File Status(finger.dat): " + status)};
}
std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// This and the texts below must stay above kCases, which copies them while the file's globals are
// initialized from top to bottom.
const std::string kCut =
    "*FINGER-MSG Warning: USER: [default]  Finger Msg size is too big! Make it shorter.\n\rMax "
    "USER finger msg allowed is: 2016 bytes for Each user. Msg will be truncated";
// 21 letters between the brackets, one more than a name may have.
const std::string kLongName = "[abcdefghijklmnopqrstu]";  // 23 bytes
const std::string kTooMany =
    "Error: Over MAX [user] names in Finger.dat File.\n (11 names + default allowed)\n Delete "
    "some users or make new Finger.dat\nSee Tolva.hlp";
const std::string kTooBig =
    "Error:Finger.dat File is too Big! Max file size allowed is (24576)bytes.\nDelete some text "
    "or make new Finger.dat\nSee Tolva.hlp";

// Where a text is cut, the load's box comes before the status box. "TooManyNames" has 12 names
// besides [default], one over the 11 allowed. "TooBig" has 9 + 24600 = 24609 bytes, over the limit
// of 24576. These two fatal statuses show boxes only, with no status lines after them.
const ReportCase kCases[] = {
    {"Served", "[default]x[joe]y", TS_NO_ERRORS, StatusLines("1", "NO ERRORS")},
    {"TextCut", "[default]" + std::string(2100, 'x') + "[joe]y", TS_NO_ERRORS,
     Join({Box(kCut)}, StatusLines("1", "NO ERRORS"))},
    {"NameTooLongAfterTheCut", "[default]" + std::string(2100, 'x') + kLongName + "y",
     TS_NAME_TOO_LONG,
     Join({Box(kCut), Box("*Error: NT USERNAME: " + kLongName +
                          "\n\rName is too long (20 char max name size)")},
          StatusLines("1", "***ERROR an NT Username is too long(20max)"))},
    {"BracketError", "[default]" + std::string(2100, 'x') + "[a]x[b", TS_BRACKET_ERROR,
     Join({Box(kCut), Box("Error: BRACKET ERROR( Odd # of: [ ] in Finger.Dat File.")},
          StatusLines("2", "BRACKET ERROR( Odd # of: [ ]  )"))},
    {"NoDefault", "[joe]x[ann]y", TS_NO_DEFAULT,
     Join({Box("ERROR: No [default] name in finger.dat File.")},
          StatusLines("2", "***ERROR NO [default] NAME IN FILE"))},
    {"NoSection", "only text", TS_NO_DEFAULT,
     Join({Box("ERROR: No [default] name in finger.dat File.")},
          StatusLines("0", "***ERROR NO [default] NAME IN FILE"))},
    {"TooManyNames",
     "[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x",
     TS_TOO_MANY_NAMES,
     {Box(kTooMany)}},
    {"TooBig", "[default]" + std::string(24600, 'x'), TS_FILE_TOO_BIG, {Box(kCut), Box(kTooBig)}},
};

class TableReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(TableReportTest, TheLoadsWarningsThenTheStatusBoxesAndLines) {
    const ReportCase& c = GetParam();
    std::vector<std::string> shown;
    // The hook is shared by the whole process and refers to the local vector, so it is taken out
    // again before the test returns; the checks in between are EXPECTs, which do not leave early.
    MessageBoxHook previous = SetMessageBoxHook([&shown](const MessageBoxRecord& record) {
        shown.push_back("box: " + record.text);
        return IDOK;
    });
    auto buffer = std::make_unique<ReadBuffer>();
    // copy adds no terminator; stopping one byte short keeps the buffer's last zero.
    c.content.copy(buffer->sz, kFileTextSize - 1);
    const FingerTableLoad load = LoadFingerTable(buffer->sz);
    EXPECT_TRUE(shown.empty()) << "the load itself shows nothing";
    EXPECT_EQ(load.table->Status(), c.status);
    // Compared in both directions, so a harmless status wrongly taken as fatal fails as well.
    EXPECT_EQ(IsFatalStatus(c.status),
              c.status == TS_TOO_MANY_NAMES || c.status == TS_FILE_TOO_BIG);

    CShownSink sink(shown);
    // Same order as at start-up: the warnings the load returned, then the status.
    CStatusReport::ShowLoadWarnings(load.warnings);
    CStatusReport(sink).ReportTableStatus(load.table->Status(), load.table->SectionCount());
    (void)SetMessageBoxHook(std::move(previous));
    // Compares the whole sequence, so an extra, missing or misplaced box or line fails.
    EXPECT_EQ(shown, c.shown);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Load, TableReportTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
