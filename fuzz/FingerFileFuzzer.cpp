// Finger.dat content bytes -> the loader on a read buffer of its real size. The buffer is
// on the heap and exactly that size, so any read past it is an AddressSanitizer report.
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

int CheckBox(const MessageBoxRecord& record) {
    // Formatted into 256 bytes; with a name of at most 32 bytes no text is ever cut.
    FUZZ_CHECK(record.text.size() < 255);
    return IDOK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)SetMessageBoxHook(CheckBox);  // no previous hook to keep
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Up to the whole buffer, so that content without any terminator is tried as well.
    auto buffer = std::make_unique<FileBuffer>();
    std::memset(buffer->sz, 0, sizeof buffer->sz);
    std::memcpy(buffer->sz, data, size < sizeof buffer->sz ? size : sizeof buffer->sz);

    CFingerTable loader(buffer->sz);

    FUZZ_CHECK(g_nTableStatus == TS_NO_ERRORS ||
               (g_nTableStatus >= TS_TOO_MANY_NAMES && g_nTableStatus <= TS_NAME_TOO_LONG));
    FUZZ_CHECK(g_nSectionCount >= 0);
    for (int i = 0; i < kTableEntries; ++i) {
        const FingerEntry& entry = g_fingerTable[i];
        FUZZ_CHECK(std::memchr(entry.szText, '\0', sizeof entry.szText) != nullptr);
        if (i >= g_nSectionCount) {
            FUZZ_CHECK(EntryNameLength(entry) == 0 && entry.szText[0] == '\0');
            continue;
        }
        FUZZ_CHECK(entry.szName[0] == '[');
        // Every stored name finds itself or an earlier entry of the same name.
        char szName[kEntryNameSize + 1];
        CopyEntryName(entry, szName);
        int nFound = FindFingerEntry(szName);
        FUZZ_CHECK(nFound >= 0 && nFound <= i);
    }

    char szReply[kReplySize];
    int nSend = BuildFingerReply("joe\r\n", szReply);
    FUZZ_CHECK(nSend >= 4 && static_cast<std::size_t>(nSend) == std::strlen(szReply) + 1);
    return 0;
}
