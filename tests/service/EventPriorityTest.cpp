// What each kind of event is to a journal: the lines of its kind carry that priority, whatever
// their words.
#include <gtest/gtest.h>

#include <set>

#include "ConsoleWriter.h"
#include "FingerData.h"
#include "ServiceEvent.h"

namespace {

struct KindCase {
    EventKind kind;
    int priority;
};

// One row a kind. A fault that stops the service or loses a reply is an error; what serves
// but not as meant, and one session's trouble, a warning; a connection's own course is
// activity (left to Tolva.log under a journal); the rest is information.
constexpr KindCase kCases[] = {
    {EventKind::kAccepted, kPriorityActivity},
    {EventKind::kAcceptFailed, kPriorityError},
    {EventKind::kConnected, kPriorityActivity},
    {EventKind::kPeerUnknown, kPriorityWarning},
    {EventKind::kReceived, kPriorityActivity},
    {EventKind::kReplyNotQueued, kPriorityError},
    {EventKind::kSent, kPriorityActivity},
    {EventKind::kClosedByUs, kPriorityActivity},
    {EventKind::kClientClosed, kPriorityActivity},
    {EventKind::kClientReset, kPriorityActivity},
    {EventKind::kClientFailed, kPriorityInfo},
    {EventKind::kSendError, kPriorityWarning},
    {EventKind::kReadError, kPriorityWarning},
    {EventKind::kIdleEnd, kPriorityActivity},
    {EventKind::kReplaced, kPriorityActivity},
    {EventKind::kLookupResult, kPriorityActivity},
    {EventKind::kLookupInProgress, kPriorityActivity},
    {EventKind::kLookupStartFailed, kPriorityActivity},
    {EventKind::kLookupCancelled, kPriorityActivity},
    {EventKind::kLookupCancelFailed, kPriorityWarning},
    {EventKind::kLookupNone, kPriorityActivity},
    {EventKind::kRateRefusals, kPriorityInfo},
    {EventKind::kShareRefusals, kPriorityInfo},
    {EventKind::kPlanCount, kPriorityInfo},
    {EventKind::kHomePlans, kPriorityInfo},
    {EventKind::kWinSockFailed, kPriorityError},
    {EventKind::kWinSockStarted, kPriorityInfo},
    {EventKind::kStartUpTime, kPriorityInfo},
    {EventKind::kListenFailed, kPriorityError},
    {EventKind::kServing, kPriorityInfo},
    {EventKind::kHeldByFile, kPriorityInfo},
    {EventKind::kReloaded, kPriorityInfo},
    {EventKind::kNotReloadedHeld, kPriorityWarning},
    {EventKind::kNotReloadedKept, kPriorityWarning},
    {EventKind::kFileRefused, kPriorityError},
    {EventKind::kFileMissingAdvice, kPriorityInfo},
    {EventKind::kFileUnreadable, kPriorityError},
    {EventKind::kUserCount, kPriorityInfo},
    {EventKind::kFileStatusGood, kPriorityInfo},
    {EventKind::kFileStatusTrimmed, kPriorityWarning},
    {EventKind::kFileStatusFaulty, kPriorityError},
};

TEST(EventPriority, EachKindHasItsJournalPriority) {
    std::set<EventKind> seen;
    for (const KindCase& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(EventPriority(c.kind), c.priority);
        seen.insert(c.kind);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), kEventKinds) << "a kind without its row";
}

// The status line's kind follows the table's status: served as it is, served with a message
// cut, or a fault in the file.
TEST(EventPriority, TheStatusLinesKindFollowsTheTablesStatus) {
    const struct {
        int status;
        EventKind kind;
    } cases[] = {
        {TS_NO_ERRORS, EventKind::kFileStatusGood},
        {TS_INDEX_ERROR, EventKind::kFileStatusFaulty},
        {TS_MSG_TOO_BIG, EventKind::kFileStatusTrimmed},
        {TS_TOO_MANY_NAMES, EventKind::kFileStatusFaulty},
        {TS_FILE_TOO_BIG, EventKind::kFileStatusFaulty},
        {TS_BRACKET_ERROR, EventKind::kFileStatusFaulty},
        {TS_NO_DEFAULT, EventKind::kFileStatusFaulty},
        {TS_NAME_TOO_LONG, EventKind::kFileStatusFaulty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileStatusKind(c.status), c.kind) << c.status;
    }
}

}  // namespace
