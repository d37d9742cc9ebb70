// Finger.dat content bytes -> the loader on a read buffer of its real size. The buffer is
// on the heap and exactly that size, so any read past it is an AddressSanitizer report. The
// load shows no box: every warning it gives is checked as the box it becomes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FingerData.h"
#include "FingerReply.h"
#include "FingerTable.h"
#include "FuzzCheck.h"
#include "MessageBox.h"

namespace {

struct FileBuffer {
    char sz[kFileTextSize];
};

int NoBox(const MessageBoxRecord& /*record*/) {
    FUZZ_CHECK(false);  // the load shows nothing itself
    return IDOK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)SetMessageBoxHook(NoBox);  // no previous hook to keep
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Up to the whole buffer, so that content without any terminator is tried as well.
    auto buffer = std::make_unique<FileBuffer>();
    std::memset(buffer->sz, 0, sizeof buffer->sz);
    std::memcpy(buffer->sz, data, size < sizeof buffer->sz ? size : sizeof buffer->sz);

    const FingerTableLoad load = LoadFingerTable(buffer->sz);
    FUZZ_CHECK(load.table != nullptr);
    const CFingerTable& table = *load.table;

    for (const LoadWarning& warning : load.warnings) {
        // Formatted into 256 bytes; with a name of at most 32 bytes no text is ever cut.
        FUZZ_CHECK(warning.text.size() < 255);
        FUZZ_CHECK(warning.style == MB_ICONEXCLAMATION || warning.style == MB_ICONSTOP);
    }
    const int nStatus = table.Status();
    FUZZ_CHECK(nStatus == TS_NO_ERRORS ||
               (nStatus >= TS_TOO_MANY_NAMES && nStatus <= TS_NAME_TOO_LONG));
    FUZZ_CHECK(table.SectionCount() >= 0);
    for (int i = 0; i < kTableEntries; ++i) {
        const FingerEntry& entry = table.Entry(i);
        FUZZ_CHECK(std::memchr(entry.szText, '\0', sizeof entry.szText) != nullptr);
        if (i >= table.SectionCount()) {
            FUZZ_CHECK(EntryNameLength(entry) == 0 && entry.szText[0] == '\0');
            continue;
        }
        FUZZ_CHECK(entry.szName[0] == '[');
        // Every stored name finds itself or an earlier entry of the same name.
        char szName[kEntryNameSize + 1];
        CopyEntryName(entry, szName);
        int nFound = table.Find(szName);
        FUZZ_CHECK(nFound >= 0 && nFound <= i);
    }

    char szReply[kReplySize];
    int nSend = BuildFingerReply(table, "joe\r\n", szReply);
    FUZZ_CHECK(nSend >= 4 && static_cast<std::size_t>(nSend) == std::strlen(szReply) + 1);
    return 0;
}
