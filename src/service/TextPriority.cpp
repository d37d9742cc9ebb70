#include "TextPriority.h"

#include <cstring>

#include "ConsoleWriter.h"

namespace {

struct TextLevel {
    const char* prefix;
    int priority;
};

// By the text's beginning, as the service formats it.
constexpr TextLevel kLevels[] = {
    // The service cannot serve, or serves without its messages.
    {"ERROR: Socket intialize failed on port ", kPriorityError},
    {"***WinSock Initialization failed", kPriorityError},
    {"***ERROR: CAN NOT READ Finger.dat FILE", kPriorityError},
    {"File Status(finger.dat): INDEX ERROR", kPriorityError},
    {"File Status(finger.dat): BRACKET ERROR", kPriorityError},
    {"File Status(finger.dat): ***ERROR", kPriorityError},
    {"File Status(finger.dat): OVER MAX ERROR", kPriorityError},
    {"File Status(finger.dat): FINGER FILE TOO BIG", kPriorityError},
    // tolva --check on a file that a reload refuses.
    {"tolva --check: a server does not start on ", kPriorityError},
    {"tolva --check: a reload does not take ", kPriorityError},
    // A connection it could not take, or a reply it had no memory to queue.
    {"***Error accepting Connect:Time:", kPriorityError},
    {"***ERROR Sending finger data.", kPriorityError},
    // It serves, but not quite as the administrator meant.
    {"File Status(finger.dat): A Users Finger Msg is too Big", kPriorityWarning},
    {"***Finger.dat not reloaded", kPriorityWarning},
    // One session's trouble.
    {"###ERROR:SOCK ERROR READING", kPriorityWarning},
    {"Error Sending>(", kPriorityWarning},
    {"***Error getting finger client name.", kPriorityWarning},
    {"***Cancel Auto Lookup failed", kPriorityWarning},
    // A connection's course, its lookup's included: as many a second as there are
    // connections, in Tolva.log alone under a journal.
    {"Accepted connection, Time: ", kPriorityActivity},
    {"Connected to finger client:  IP [", kPriorityActivity},
    {"Msg Received: (", kPriorityActivity},
    {"Msg Sent: (", kPriorityActivity},
    {"Tolva closed connection.", kPriorityActivity},
    {"Finger client closed connection.", kPriorityActivity},
    {"Finger client reset connection.", kPriorityActivity},
    {"***Idle for ", kPriorityActivity},
    {"***New connection: previous finger session ended", kPriorityActivity},
    {"*IP [", kPriorityActivity},
    {"*lookup took ", kPriorityActivity},
    {"***Lookup in progress for ", kPriorityActivity},
    {"***Host Auto Lookup failed", kPriorityActivity},
    {"***Last Host Auto Lookup failed", kPriorityActivity},
    {"*No Auto Lookup in progress", kPriorityActivity},
    {"*Last Auto Lookup Canceled", kPriorityActivity},
};

}  // namespace

int ServiceTextPriority(const char* text) {
    for (const TextLevel& level : kLevels) {
        if (std::strncmp(text, level.prefix, std::strlen(level.prefix)) == 0) {
            return level.priority;
        }
    }
    return kPriorityInfo;
}
