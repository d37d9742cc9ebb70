// The loader: content bytes -> section count, status, stored entries and the warnings to
// show, with no box opened by the load itself.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FingerData.h"
#include "FingerTable.h"
#include "MessageBox.h"
#include "TableTestSupport.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// One content and what its load must give. A bad status does not mean an empty table: Content24577
// is over the size limit and still has its entry stored.
struct LoadCase {
    const char* label;
    // A std::string, not a C string, so that a case can carry a zero byte inside its content.
    std::string content;
    // In these cases the number of opening brackets before the first zero byte, which can exceed
    // the entries stored: thirteen pairs count 13 and fill twelve entries.
    int count;
    int status;
    Entries entries;         // the stored entries in order; every later one must stay all zero
    std::vector<Box> boxes;  // the load's warnings, in the order they are shown
};

std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.label;
}

std::string Repeat(std::size_t n, char c) {
    return std::string(n, c);
}

// Sections(1, 3) gives "[u1]x[u2]x[u3]x".
std::string Sections(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) {
        s += "[u" + std::to_string(i) + "]x";
    }
    return s;
}

// Adds to head the entries that Sections(first, last) should load as. Both must build the same
// names and text, or the cases with many sections fail.
Entries WithUsers(Entries head, int first, int last) {
    for (int i = first; i <= last; ++i) {
        head.emplace_back("[u" + std::to_string(i) + "]", "x");
    }
    return head;
}

const std::string kName32 = "[abcdefghijklmnopqrstuvwxyz01234";  // 32 bytes, no ']'

// Expected once a text reaches 2015 bytes; it leaves the status alone, as Text2015WarnsButKeepsAll
// shows.
Box Warning(const std::string& name) {
    return {TextCutWarning(name), MB_ICONEXCLAMATION};
}
// Expected for each name over 22 bytes, brackets included, and in these cases the status is then
// TS_NAME_TOO_LONG.
Box NameError(const std::string& name) {
    return {NameTooLongError(name), MB_ICONSTOP};
}

// Many cases sit just at or past a limit. A name passes at 22 bytes, brackets included, and fails
// at 23. A text of 2014 bytes is quiet, 2015 warns though nothing is lost, and 2100 is cut to
// 2015. A name stops at 32 bytes and the rest of it falls into the text: in Name32InBothBoxes
// "56789]" takes 6 bytes and leaves room for 2009 of the 2100 't'. Where two faults meet, one
// status wins: size over brackets, and brackets over the missing default.
const LoadCase kLoadCases[] = {
    {"OneSection", "[default]\r\nHello\r\n", 1, TS_NO_ERRORS, {{"[default]", "\r\nHello\r\n"}}, {}},
    {"NameLinesAndMessageLines",
     "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n",
     2,
     TS_NO_ERRORS,
     {{"[default]", "\r\nNobody here.\r\n"}, {"[joe]", "\r\nOut today.\r\n"}},
     {}},
    {"TextBeforeFirstBracketIgnored",
     "notes\r\n[default]x",
     1,
     TS_NO_ERRORS,
     {{"[default]", "x"}},
     {}},
    {"OnlyUnbracketedText", "just text\r\n", 0, TS_NO_DEFAULT, {}, {}},
    {"Empty", "", 0, TS_NO_DEFAULT, {}, {}},
    {"DefaultInCapitals", "[DEFAULT]x", 1, TS_NO_ERRORS, {{"[DEFAULT]", "x"}}, {}},
    {"DefaultWithSpaceIsNotDefault", "[ default]x", 1, TS_NO_DEFAULT, {{"[ default]", "x"}}, {}},
    {"DefaultNeedNotBeFirst",
     "[joe]j[Default]d",
     2,
     TS_NO_ERRORS,
     {{"[joe]", "j"}, {"[Default]", "d"}},
     {}},
    {"Name22Passes",
     "[default]d[" + Repeat(20, 'n') + "]t",
     2,
     TS_NO_ERRORS,
     {{"[default]", "d"}, {"[" + Repeat(20, 'n') + "]", "t"}},
     {}},
    {"Name23Fails",
     "[default]d[" + Repeat(21, 'n') + "]t",
     2,
     TS_NAME_TOO_LONG,
     {{"[default]", "d"}, {"[" + Repeat(21, 'n') + "]", "t"}},
     {NameError("[" + Repeat(21, 'n') + "]")}},
    {"EveryLongNameGetsABox",
     "[" + Repeat(21, 'a') + "]x[default]d[" + Repeat(22, 'b') + "]y",
     3,
     TS_NAME_TOO_LONG,
     {{"[" + Repeat(21, 'a') + "]", "x"}, {"[default]", "d"}, {"[" + Repeat(22, 'b') + "]", "y"}},
     {NameError("[" + Repeat(21, 'a') + "]"), NameError("[" + Repeat(22, 'b') + "]")}},
    {"Text2014",
     "[default]" + Repeat(2014, 't'),
     1,
     TS_NO_ERRORS,
     {{"[default]", Repeat(2014, 't')}},
     {}},
    {"Text2015WarnsButKeepsAll",
     "[default]" + Repeat(2015, 't'),
     1,
     TS_NO_ERRORS,
     {{"[default]", Repeat(2015, 't')}},
     {Warning("[default]")}},
    {"Text2100IsCut",
     "[default]" + Repeat(2100, 't') + "[joe]j",
     2,
     TS_NO_ERRORS,
     {{"[default]", Repeat(2015, 't')}, {"[joe]", "j"}},
     {Warning("[default]")}},
    {"Name32WithoutCloseBracket",
     "[default]x[abcdefghijklmnopqrstuvwxyz0123456789]hi",
     2,
     TS_NAME_TOO_LONG,
     {{"[default]", "x"}, {kName32, "56789]hi"}},
     {NameError(kName32)}},
    {"Name32InBothBoxes",
     "[default]x" + kName32 + "56789]" + Repeat(2100, 't'),
     2,
     TS_NAME_TOO_LONG,
     {{"[default]", "x"}, {kName32, "56789]" + Repeat(2009, 't')}},
     {Warning(kName32), NameError(kName32)}},
    {"BracketInsideName", "[a[b]x", 2, TS_BRACKET_ERROR, {{"[a[b]", "x"}, {"[b]", "x"}}, {}},
    {"OddBracketsBeforeMissingDefault",
     "[a]x[b",
     2,
     TS_BRACKET_ERROR,
     {{"[a]", "x"}, {"[b", ""}},
     {}},
    {"Content24576",
     Repeat(24576 - 11, 'x') + "[default]hi",
     1,
     TS_NO_ERRORS,
     {{"[default]", "hi"}},
     {}},
    {"Content24577",
     Repeat(24577 - 11, 'x') + "[default]hi",
     1,
     TS_FILE_TOO_BIG,
     {{"[default]", "hi"}},
     {}},
    {"TwelvePairsAreTheMostThatPass",
     "[default]d" + Sections(1, 11),
     12,
     TS_NO_ERRORS,
     WithUsers({{"[default]", "d"}}, 1, 11),
     {}},
    {"ThirteenPairs",
     "[default]d" + Sections(1, 12),
     13,
     TS_TOO_MANY_NAMES,
     WithUsers({{"[default]", "d"}}, 1, 11),
     {}},
    {"ThirteenOpenElevenClose",
     "[default]d" + Sections(1, 10) + "[b[c",
     13,
     TS_NO_ERRORS,
     [] {
         // The twelfth opening bracket starts a name that runs to the end of the content, so its
         // text is empty, and the thirteenth finds the table full. 13 + 11 brackets make 24, the
         // same total as twelve pairs, and the status stays TS_NO_ERRORS.
         Entries e = WithUsers({{"[default]", "d"}}, 1, 10);
         e.emplace_back("[b[c", "");
         return e;
     }(),
     {}},
    {"ZeroByteEndsContent",
     std::string("[default]hi\0[joe]x", 18),
     1,
     TS_NO_ERRORS,
     {{"[default]", "hi"}},
     {}},
    {"ZeroByteDoesNotEndName",
     std::string("[ab\0]xyz[c]", 11),
     1,
     TS_BRACKET_ERROR,
     {{"[ab", "xyz"}},
     {}},
    {"BracketAtLastStoredByte", Repeat(24830, 'x') + "[", 1, TS_FILE_TOO_BIG, {{"[", ""}}, {}},
    {"BufferWithoutTerminator",
     Repeat(24828, 'x') + "[abc",
     1,
     TS_FILE_TOO_BIG,
     {{"[abc", ""}},
     {}},
};

class LoaderTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoaderTest, BuildsTableAndStatus) {
    const LoadCase& c = GetParam();
    // MakeBuffer copies no more than the buffer holds, so a longer content would be cut without
    // notice and the case would test other bytes than it lists.
    ASSERT_LE(c.content.size(), kFileTextSize);

    const FingerTableLoad load = LoadTable(c.content);
    ASSERT_NE(load.table, nullptr);
    const CFingerTable& table = *load.table;

    EXPECT_EQ(table.SectionCount(), c.count);
    EXPECT_EQ(table.Status(), c.status) << StatusText(table.Status());
    // The whole lists are compared, so order counts: in Name32InBothBoxes the text warning comes
    // before the name error.
    EXPECT_EQ(load.warnings, c.boxes);
    for (int i = 0; i < kTableEntries; ++i) {
        const FingerEntry& entry = table.Entry(i);
        if (static_cast<std::size_t>(i) < c.entries.size()) {
            // A 32-byte name fills its field without a terminator, so its length comes from
            // EntryNameLength; reading szName as a C string would run on into the text.
            EXPECT_EQ(std::string(entry.szName, EntryNameLength(entry)), c.entries[i].first)
                << "entry " << i;
            EXPECT_EQ(std::string(entry.szText, strnlen(entry.szText, kEntryTextSize)),
                      c.entries[i].second)
                << "entry " << i;
        } else {
            static const FingerEntry kEmpty = {};
            // The full entry is compared, so leftovers behind a terminator would show as well.
            EXPECT_EQ(std::memcmp(&entry, &kEmpty, sizeof entry), 0) << "entry " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Content, LoaderTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReloadTest, EachLoadIsATableOfItsOwnAndLeavesTheOneBeforeAsItWas) {
    const FingerTableLoad first = LoadTable("[default]a[joe]b[ann]c");
    // Loaded while first is still held: if the two loads shared storage, the checks on first below
    // would fail.
    const FingerTableLoad second = LoadTable("[x]y");
    EXPECT_EQ(second.table->SectionCount(), 1);
    EXPECT_EQ(second.table->Status(), TS_NO_DEFAULT);
    EXPECT_EQ(second.table->Find("[joe]"), -1);
    // Entry 1 is [joe] in the first table; here it must be empty, not a remnant.
    EXPECT_EQ(second.table->Entry(1).szText[0], '\0');
    // The table in service while the next one loads is untouched by that load.
    EXPECT_EQ(first.table->SectionCount(), 3);
    EXPECT_EQ(first.table->Status(), TS_NO_ERRORS);
    EXPECT_EQ(first.table->Find("[joe]"), 1);
    EXPECT_STREQ(first.table->Entry(2).szText, "c");
}

TEST(ReloadTest, AHeldTableKeepsItsStatusAndCountWithoutItsEntries) {
    const FingerTableLoad load = LoadTable("[default]d" + Sections(1, 12));
    const CFingerTable held = load.table->WithoutEntries();
    EXPECT_EQ(held.Status(), TS_TOO_MANY_NAMES);
    EXPECT_EQ(held.SectionCount(), 13);
    static const FingerEntry kEmpty = {};
    for (int i = 0; i < kTableEntries; ++i) {
        EXPECT_EQ(std::memcmp(&held.Entry(i), &kEmpty, sizeof kEmpty), 0) << "entry " << i;
    }
    // [default] was entry 0 of the loaded table, so finding nothing here shows that the names went
    // with the texts.
    EXPECT_EQ(held.Find("[default]"), -1);
}

TEST(StatusTextTest, EveryCodeHasItsText) {
    const std::pair<int, const char*> kTexts[] = {
        {TS_NO_ERRORS, "NO ERRORS"},
        {TS_INDEX_ERROR, "INDEX ERROR"},
        {TS_MSG_TOO_BIG, "A Users Finger Msg is too Big"},
        {TS_TOO_MANY_NAMES, "OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)"},
        {TS_FILE_TOO_BIG, "FINGER FILE TOO BIG"},
        {TS_BRACKET_ERROR, "BRACKET ERROR( Odd # of: [ ]  )"},
        {TS_NO_DEFAULT, "***ERROR NO [default] NAME IN FILE"},
        {TS_NAME_TOO_LONG, "***ERROR an NT Username is too long(20max)"},
    };
    // For a listed code the array and StatusText must give the same text. Codes outside the range,
    // one below it and one just past its end, fall back to INDEX ERROR.
    for (const auto& [code, text] : kTexts) {
        EXPECT_STREQ(g_szStatusText[code], text);
        EXPECT_STREQ(StatusText(code), text);
    }
    EXPECT_STREQ(StatusText(-1), "INDEX ERROR");
    EXPECT_STREQ(StatusText(kStatusCount), "INDEX ERROR");
}

struct FindCase {
    const char* key;
    int index;
};

TEST(FindTest, FoldsAsciiAndTheEarlierDuplicateWins) {
    // Entry 3 fills all 32 name bytes and its text follows directly in memory: the name
    // must end at its field, not run on into "tail".
    const FingerTableLoad load =
        LoadTable("[default]d[joe]first[JOE]second[abcdefghijklmnopqrstuvwxyz0123]tail");
    // A key has to match the whole name, brackets included: "[jo]" and "[joe" share a beginning
    // with "[joe]" and find nothing. Empty and null keys give -1 too.
    const FindCase kCases[] = {
        {"[JOE]", 1},
        {"[joe]", 1},
        {"[DEFAULT]", 0},
        {"[nobody]", -1},
        {"[jo]", -1},
        {"[joe", -1},
        {"[abcdefghijklmnopqrstuvwxyz0123]", 3},
        {"[ABCDEFGHIJKLMNOPQRSTUVWXYZ0123]", 3},
        {"[abcdefghijklmnopqrstuvwxyz0123]tail", -1},
        {"[abcdefghijklmnopqrstuvwxyz0123]t", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const FindCase& c : kCases) {
        EXPECT_EQ(load.table->Find(c.key), c.index) << (c.key ? c.key : "(null)");
    }
}

}  // namespace
