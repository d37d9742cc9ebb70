// The plan-name rule, and where a plan's text is cut: cases a query on the wire cannot reach
// (a 32-character name) or would need a file per byte count to show.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "FingerPlan.h"
#include "TempDir.h"

namespace {

TEST(FingerPlan, NamesLookedUpAreLettersDigitsDotUnderscoreDashWithoutALeadingDot) {
    struct Case {
        std::string name;
        bool looked_up;
    } cases[] = {
        {"bob", true},
        {"Bob.Smith_2-x", true},
        {"-dash", true},
        {"a.", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".profile", false},
        {"../Finger.dat", false},
        {"a/b", false},
        {"/etc", false},
        {"a b", false},
        {"a\tb", false},
        {"a\x1b", false},
        {"caf\xc3\xa9", false},  // bytes above 0x7F are not letters here
        {"a@b", false},
        {"a~", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPlanName(c.name.c_str()), c.looked_up) << c.name;
    }
    EXPECT_FALSE(IsPlanName(nullptr));
}

class PlanCut : public ::testing::Test {
  protected:
    std::string Reply(const std::string& plan) {
        dir_.WriteFile("p", plan);
        auto reply = std::make_unique<char[]>(kReplySize);  // on the heap, for ASan
        auto& buffer = *reinterpret_cast<char(*)[kReplySize]>(reply.get());
        const int n = BuildPlanReply(dir_.Path().c_str(), "p", buffer);
        return n > 0 ? std::string(reply.get(), static_cast<std::size_t>(n)) : std::string();
    }
    TempDir dir_{"tolva-plans"};
};

TEST_F(PlanCut, TheTextStopsAtASectionsLimitAndNeverSplitsALineEndItMade) {
    const std::string tail = std::string("\r\n\x12") + '\0';
    struct Case {
        std::string plan;
        std::string text;  // what stands between the leading line end and the closing bytes
    } cases[] = {
        {std::string(2013, 'x'), std::string(2013, 'x')},         // exactly the limit
        {std::string(2014, 'x'), std::string(2013, 'x')},         // one over: cut
        {std::string(2012, 'x') + "\n", std::string(2012, 'x')},  // its CR LF would not fit
        {std::string(2011, 'x') + "\n", std::string(2011, 'x') + "\r\n"},
        {std::string(2012, 'x') + "\r\n", std::string(2012, 'x') + "\r"},  // the file's own CR
        // At most 2015 bytes of the file are read, left-out ones too; those take no room
        // in the text.
        {std::string(100, '\x1b') + std::string(2013, 'y'), std::string(1915, 'y')},
        // A character is sent whole or not begun, so that no piece of it is left at the end
        // (a lone 0x82 is a C1 control to an 8-bit terminal).
        {std::string(2010, 'x') + "\xe2\x82\xac", std::string(2010, 'x') + "\xe2\x82\xac"},
        {std::string(2011, 'x') + "\xe2\x82\xac", std::string(2011, 'x')},
        {std::string(2012, 'x') + "\xc3\xa9", std::string(2012, 'x')},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reply(c.plan), "\r\n" + c.text + tail) << c.plan.size();
    }
}

TEST_F(PlanCut, NoFileNoReply) {
    auto reply = std::make_unique<char[]>(kReplySize);
    auto& buffer = *reinterpret_cast<char(*)[kReplySize]>(reply.get());
    reply[0] = 'z';
    EXPECT_EQ(BuildPlanReply(dir_.Path().c_str(), "missing", buffer), 0);
    EXPECT_EQ(reply[0], 'z');  // untouched
    EXPECT_EQ(BuildPlanReply("", "p", buffer), 0);
}

}  // namespace
