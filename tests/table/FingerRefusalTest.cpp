/*
 * Checks how a finger query is sorted into forwarding, user list or neither, and which refusal
 * text that leads to. The first test puts each query line through IsForwardingQuery and
 * IsUserListQuery. The second gives BuildRefusal the query together with two switches, and expects
 * a text just when the switch for that query's own kind is on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FingerRefusal.h"

TEST(FingerRefusal, QueriesAreToldApartByTheirLine) {
    struct Case {
        const char* query;
        bool forwarding;
        bool list;
    } cases[] = {
        {"joe\r\n", false, false},
        {"joe@host\r\n", true, false},
        {"/W joe@host\r\n", true, false},
        {"@host\r\n", true, false},  // the list of another host: forwarding, not an empty query
        {"joe@\r\n", true, false},
        {"joe@a@b\r\n", true, false},
        {"\r\n", false, true},
        {"\n", false, true},
        {"", false, true},
        {"/W\r\n", false, true},
        {"/w\r\n", false, true},
        {"/W  \r\n", false, true},
        {"  \t\r\n", false, true},
        {"/W joe\r\n", false, false},
        {"/Wjoe\r\n", false, false},
        {"/W /W\r\n", false, false},
        {"/X\r\n", false, false},
        // Only the query line counts: what follows its line end asks for nothing.
        {"joe\r\n@host", false, false},
        {"\r\njoe", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsForwardingQuery(c.query), c.forwarding) << c.query;
        EXPECT_EQ(IsUserListQuery(c.query), c.list) << c.query;
    }
    // A null query is classed like the empty one: no forwarding, but a request for the list.
    EXPECT_FALSE(IsForwardingQuery(nullptr));
    EXPECT_TRUE(IsUserListQuery(nullptr));
}

TEST(FingerRefusal, ARefusalIsItsTextAndCrLfOnlyWhenAskedFor) {
    // forwarding and list say which refusals are switched on, not what the query is: joe@host with
    // just list on is not refused.
    struct Case {
        const char* query;
        bool forwarding, list;
        std::string reply;  // empty: not refused
    } cases[] = {
        {"joe@host\r\n", true, false, "Finger forwarding service denied\r\n"},
        {"joe@host\r\n", false, true, ""},
        {"joe@host\r\n", false, false, ""},
        {"\r\n", false, true, "Finger online user list denied\r\n"},
        {"/W\r\n", true, true, "Finger online user list denied\r\n"},
        {"\r\n", true, false, ""},
        {"joe\r\n", true, true, ""},
        {"@host\r\n", true, true, "Finger forwarding service denied\r\n"},
    };
    for (const auto& c : cases) {
        char reply[kReplySize];
        std::memset(reply, 'x', sizeof reply);
        int n = BuildRefusal(c.query, c.forwarding, c.list, reply);
        EXPECT_EQ(n, static_cast<int>(c.reply.size())) << c.query;
        if (c.reply.empty()) {
            EXPECT_EQ(reply[0], 'x') << c.query;  // untouched
        } else {
            EXPECT_EQ(std::string(reply, static_cast<std::size_t>(n)), c.reply) << c.query;
            // The returned length leaves out the terminator: the 34 bytes of the forwarding text
            // put the zero at reply[34].
            EXPECT_EQ(reply[n], '\0');
        }
    }
}
