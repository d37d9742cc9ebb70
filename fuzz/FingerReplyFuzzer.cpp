// Received bytes -> the query text as the server makes it (the first 512 bytes at most,
// ending at a zero byte, in a 516-byte buffer) -> the reply, over one fixed table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FingerData.h"
#include "FingerReply.h"
#include "FingerTable.h"
#include "FuzzCheck.h"

namespace {

constexpr std::size_t kQuerySize = 516;
constexpr std::size_t kMaxReceived = 512;

// A full 32-byte name, names with a space, a tab, a line end and high bytes, and a "[@" at
// the very end, so that every kind of key has something to find.
const char kTable[] =
    "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n"
    "[abcdefghijklmnopqrstuvwxyz0123]full[caf\xc3\xa9]cafe[a b]space[\tjoe]tab"
    "[joe\r\n]crlf[wjoe]w[ilma]ilma[JOE]second[@";

struct FileBuffer {
    char sz[kFileTextSize];
};
FileBuffer g_file;
std::shared_ptr<const CFingerTable> g_table;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::memcpy(g_file.sz, kTable, sizeof kTable);
    g_table = LoadFingerTable(g_file.sz).table;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char szQuery[kQuerySize] = {};
    std::memcpy(szQuery, data, size < kMaxReceived ? size : kMaxReceived);

    char szReply[kReplySize];
    std::memset(szReply, 'Z', sizeof szReply);
    int nSend = BuildFingerReply(*g_table, szQuery, szReply);

    const std::size_t nLength = strnlen(szReply, sizeof szReply);
    FUZZ_CHECK(nLength >= 3 && nLength < sizeof szReply);
    FUZZ_CHECK(static_cast<std::size_t>(nSend) == nLength + 1);
    FUZZ_CHECK(std::memcmp(szReply + nLength - 3, "\r\n\x12", 3) == 0);
    for (std::size_t i = nLength; i < sizeof szReply; ++i) {
        FUZZ_CHECK(szReply[i] == '\0');
    }
    // The text sent is one entry's text, whole.
    bool bKnown = false;
    for (int i = 0; i < kTableEntries; ++i) {
        const FingerEntry& entry = g_table->Entry(i);
        const std::size_t nText = std::strlen(entry.szText);
        bKnown = bKnown || (nText == nLength - 3 && std::memcmp(entry.szText, szReply, nText) == 0);
    }
    FUZZ_CHECK(bKnown);
    return 0;
}
