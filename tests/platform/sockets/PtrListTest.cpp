#include <gtest/gtest.h>

#include <vector>

#include "PtrList.h"

TEST(PtrList, KeepsFirstInFirstOutAcrossBlocksAndReuse) {
    CPtrList list(3);
    EXPECT_TRUE(list.IsEmpty());
    int items[25];
    std::vector<void*> expected;
    std::size_t next = 0;
    // Interleave adds and removals so that the list both grows by blocks and reuses the
    // room its removed heads left.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 5; ++i) {
            void* p = &items[round * 5 + i];
            list.AddTail(p);
            expected.push_back(p);
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(list.GetHead(), expected[next]);
            EXPECT_EQ(list.GetHead(), expected[next]);  // looking does not remove
            ASSERT_EQ(list.RemoveHead(), expected[next]);
            ++next;
        }
        EXPECT_EQ(list.GetCount(), static_cast<int>(expected.size() - next));
    }
    while (!list.IsEmpty()) {
        ASSERT_EQ(list.RemoveHead(), expected[next++]);
    }
    EXPECT_EQ(next, expected.size());
    EXPECT_EQ(list.GetCount(), 0);
}
