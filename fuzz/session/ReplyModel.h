// The session fuzzer's own idea of the reply to a query: a small model of Finger.dat and of
// the query's reduction to a section name, written from the documented rules (the README,
// the manual page and the guide, and the table and reply tests' cases) and not from the
// program's code, so that a fault in the program's table or reply code shows as a reply
// that differs from the model's instead of being repeated by the oracle.
#pragma once

#include <string>

namespace fuzz {

// The bytes the server sends for query (the query text as the list shows it) when it answers
// from a table loaded from fingerDat (the file's bytes; empty for no file), with the two
// refusals on or off: a section's text, CR, LF, 0x12 and a zero byte; or a refusal's text
// and CR LF.
std::string ModelReply(const std::string& fingerDat, const std::string& query,
                       bool refuseForwarding, bool refuseList);

}  // namespace fuzz
