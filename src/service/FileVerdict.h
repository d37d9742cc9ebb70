// What a reload makes of a Finger.dat it has read and loaded: the one judgement that the
// running server's reload and tolva --check share, so that the check fails on every file the
// reload refuses and passes every file the reload takes (with the file's warnings).
//
// A file is refused when it could not be read (missing, not permitted, not a regular file,
// empty), when it has no section at all, and when its table status is fatal (too many names,
// too big); the server then keeps the messages it serves. Every other file is served.
#pragma once

// The texts of a refused file: the status line's (the service manager's status shows it
// too) and the box's.
struct FileVerdict {
    const char* refused = nullptr;  // null: the file is served
    bool fatal = false;             // refused for a fatal table status: a start-up ends on it
    char szBox[1024] = {};          // empty when served
};

// bRead: what reading the file returned; nStatus and nSections: what loading it left.
FileVerdict JudgeFingerFile(bool bRead, int nStatus, int nSections);
