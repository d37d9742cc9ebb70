// Query text -> name, key and the exact reply bytes.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FingerData.h"
#include "FingerReply.h"
#include "FingerTable.h"
#include "TableTestSupport.h"

namespace {

// An entry's text starts with the CR LF that follows its closing bracket, since the loader trims
// nothing there. [default] stands first here and so supplies the text for names that are not
// found.
const char kTable[] = "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n";
const std::string kFirstText = "\r\nNobody here.\r\n";
const std::string kJoeText = "\r\nOut today.\r\n";

// Runs BuildFingerReply on table and checks the whole buffer: the text, CR LF 0x12, then
// only zeros.
void ExpectReply(const CFingerTable& table, const std::string& query, const std::string& text) {
    char szReply[kReplySize];
    // The buffer starts out full of 'Z', so the zeros expected after the mark must have been
    // written by the call.
    std::memset(szReply, 'Z', sizeof szReply);
    int nSend = BuildFingerReply(table, query.c_str(), szReply);

    std::string expected = text + "\r\n\x12";
    // The four extra bytes are CR, LF, 0x12 and one zero, which counts as well: kJoeText has 14
    // bytes, so 18 are reported.
    EXPECT_EQ(nSend, static_cast<int>(text.size()) + 4) << query;
    expected.resize(kReplySize, '\0');
    EXPECT_EQ(std::string(szReply, sizeof szReply), expected) << query;
}

// Picks the extraction function the test calls directly. ExpectReply is not told the kind, so
// BuildFingerReply has to work from the query alone.
enum class Kind { kPlain, kWithAt };

struct ReplyCase {
    const char* label;
    std::string query;
    Kind kind;
    std::optional<std::string> name;  // none: over-long
    std::optional<std::string> key;   // none: no key
    bool joe;                         // else the first entry's text
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) {
    return os << c.label;
}

// 31 characters is the longest name accepted, 33 with its brackets; 32 is the first length turned
// down.
const std::string k31(31, 'q');
const std::string k32(32, 'q');

// Extraction keeps the letter case, and the fold comes at lookup: JOE gives the key [JOE], which
// still finds [joe]. An empty name gives the key "[@", which matches no entry, so the first text
// is sent. Up to three leading spaces are passed over, while four end the name before it begins.
// With an at sign the name runs up to the first one, so a line end before it stays in the name
// unless a space comes first, as LineEndBeforeAt and SpaceLineEndBeforeAt show.
const ReplyCase kWorkedExamples[] = {
    {"Plain", "joe\r\n", Kind::kPlain, "joe", "[joe]", true},
    {"CaseFolded", "JOE\r\n", Kind::kPlain, "JOE", "[JOE]", true},
    {"NoLineEnd", "joe", Kind::kPlain, "joe", "[joe]", true},
    {"OnlyLineEnd", "\r\n", Kind::kPlain, "", "[@", false},
    {"EmptyText", "", Kind::kPlain, "", "[@", false},
    {"VerboseSpace", "/W joe\r\n", Kind::kPlain, "joe", "[joe]", true},
    {"VerboseJoined", "/Wjoe\r\n", Kind::kPlain, "joe", "[joe]", true},
    {"VerboseOnly", "/W\r\n", Kind::kPlain, "", "[@", false},
    {"LowerVerbose", "/w joe\r\n", Kind::kPlain, "wjoe", "[wjoe]", false},
    {"OneLeadingSpace", " joe\r\n", Kind::kPlain, "joe", "[joe]", true},
    {"ThreeLeadingSpaces", "   joe\r\n", Kind::kPlain, "joe", "[joe]", true},
    {"FourLeadingSpaces", "    joe\r\n", Kind::kPlain, "", "[@", false},
    {"SpaceThenCapitalW", " Wilma\r\n", Kind::kPlain, "ilma", "[ilma]", false},
    {"OneInnerSpaceDropped", "joe smith\r\n", Kind::kPlain, "joesmith", "[joesmith]", false},
    {"ThreeInnerSpacesEnd", "joe   smith\r\n", Kind::kPlain, "joe", "[joe]", true},
    {"TabIsNameCharacter", "\tjoe\r\n", Kind::kPlain, "\tjoe", "[\tjoe]", false},
    {"Default", "default\r\n", Kind::kPlain, "default", "[default]", false},
    {"WithHost", "joe@host\r\n", Kind::kWithAt, "joe", "[joe]", true},
    {"TwoHosts", "joe@host1@host2\r\n", Kind::kWithAt, "joe", "[joe]", true},
    {"VerboseWithHost", "/W joe@host\r\n", Kind::kWithAt, "joe", "[joe]", true},
    {"OnlyHost", "@host\r\n", Kind::kWithAt, "", "[@", false},
    {"SpaceLineEndBeforeAt", "joe \r\n@host", Kind::kWithAt, "joe", "[joe]", true},
    {"LineEndBeforeAt", "joe\r\n@host", Kind::kWithAt, "joe\r\n", "[joe\r\n]", false},
    {"ThirdSpaceKeptBeforeAt", "a   b@x", Kind::kWithAt, "a b", "[a b]", false},
    {"Plain31", k31 + "\r\n", Kind::kPlain, k31, "[" + k31 + "]", false},
    {"Plain32", k32 + "\r\n", Kind::kPlain, std::nullopt, std::nullopt, false},
    {"WithAt31", k31 + "@host", Kind::kWithAt, k31, "[" + k31 + "]", false},
    {"WithAt32", k32 + "@host", Kind::kWithAt, std::nullopt, std::nullopt, false},
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {
  protected:
    void SetUp() override { m_table = LoadTable(kTable).table; }
    std::shared_ptr<const CFingerTable> m_table;
};

TEST_P(ReplyTest, NameKeyAndReplyBytes) {
    const ReplyCase& c = GetParam();
    char szName[kNameSize];
    std::memset(szName, 'Z', sizeof szName);
    int nResult = c.kind == Kind::kPlain ? ExtractNamePlain(c.query.c_str(), szName)
                                         : ExtractNameWithAt(c.query.c_str(), szName);
    EXPECT_EQ(nResult, c.name ? NAME_OK : NAME_OVER_LONG);
    // An over-long name must leave a terminator too, and without one the std::string below would
    // read past szName.
    ASSERT_NE(std::memchr(szName, '\0', sizeof szName), nullptr);
    if (c.name) {
        EXPECT_EQ(std::string(szName), *c.name);

        char szKey[kKeySize];
        EXPECT_EQ(MakeSectionKey(szName, szKey), c.key.has_value());
        EXPECT_EQ(std::string(szKey), c.key.value_or(""));
    }
    ExpectReply(*m_table, c.query, c.joe ? kJoeText : kFirstText);
}

// The label becomes part of the test's name, so it has to be unique and made of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, ReplyTest, ::testing::ValuesIn(kWorkedExamples),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MakeSectionKeyTest, NameOf32OrMoreGivesNoKey) {
    char szKey[kKeySize];
    EXPECT_TRUE(MakeSectionKey(k31.c_str(), szKey));
    EXPECT_EQ(std::string(szKey), "[" + k31 + "]");
    EXPECT_FALSE(MakeSectionKey(k32.c_str(), szKey));
    EXPECT_FALSE(MakeSectionKey((k32 + "more").c_str(), szKey));
    // The first call left a full key in szKey, so an empty string here shows that a refused name
    // clears it.
    EXPECT_STREQ(szKey, "");
}

struct TableCase {
    const char* query;
    const char* text;
};

// Looks each query up in a table loaded from content.
void ExpectReplies(const char* content, std::initializer_list<TableCase> cases) {
    const FingerTableLoad load = LoadTable(content);
    for (const TableCase& c : cases) {
        ExpectReply(*load.table, c.query, c.text);
    }
}

TEST(ReplyTableTest, BytesAbove127CompareExactly) {
    // "café" in UTF-8 and "été" in Latin-1; only A..Z fold.
    ExpectReplies("[default]d[caf\xc3\xa9]c[\xe9t\xe9]e", {{"caf\xc3\xa9\r\n", "c"},
                                                           {"CAF\xc3\xa9\r\n", "c"},
                                                           {"caf\xc3\x89\r\n", "d"},
                                                           {"\xe9t\xe9\r\n", "e"},
                                                           {"\xc9T\xc9\r\n", "d"}});
}

TEST(ReplyTableTest, UnknownNameGetsTheFirstSectionNotTheDefault) {
    ExpectReplies("[joe]J[default]D", {{"nobody\r\n", "J"}, {"\r\n", "J"}, {"default\r\n", "D"}});
}

TEST(ReplyTableTest, EarlierOfTwoSameNamesIsSent) {
    ExpectReplies("[default]d[joe]first[JOE]second", {{"Joe\r\n", "first"}});
}

// With no sections the text is empty, and the reply is just the four closing bytes.
TEST(ReplyTableTest, EmptyTableRepliesWithLineEndAndMark) {
    ExpectReplies("", {{"joe\r\n", ""}, {"", ""}});
}

TEST(ReplyTableTest, FullLengthNameIsFoundByItsWholeKey) {
    // The 32-byte name has no terminator and its text follows it; the table is served even
    // though the name is too long for the status check.
    ExpectReplies("[default]d[abcdefghijklmnopqrstuvwxyz0123]long",
                  {{"abcdefghijklmnopqrstuvwxyz0123\r\n", "long"},
                   {"abcdefghijklmnopqrstuvwxyz0123l\r\n", "d"}});
}

TEST(ReplyTableTest, LongestTextFillsTheReply) {
    const std::string text(2015, 't');
    // The loader keeps at most 2015 bytes of a text, so this is the longest reply a table entry
    // gives: 2015 + 4 = 2019 bytes. The temporary string lives until the call returns, which keeps
    // its c_str() valid.
    ExpectReplies(("[default]" + text).c_str(), {{"x", text.c_str()}});
}

}  // namespace
