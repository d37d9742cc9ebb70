// Loading a table from given content bytes, with a watch that no box opens meanwhile.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FingerFile.h"
#include "FingerTable.h"
#include "WinTypes.h"

// A box as shown, or as a load's warning asks for it.
using Box = LoadWarning;
std::ostream& operator<<(std::ostream& os, const Box& box);

// Records every box shown while it lives, instead of showing it.
class BoxRecorder {
  public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> boxes;
};

// A read buffer on the heap, so that AddressSanitizer sees any read past its end.
struct FileBuffer {
    char sz[kFileTextSize] = {};
};
std::unique_ptr<FileBuffer> MakeBuffer(const std::string& content);

// Runs the loader on content (at most kFileTextSize bytes): a test failure if a box opens
// while it runs.
FingerTableLoad LoadTable(const std::string& content);

// The texts of the loader's boxes for a given name.
std::string TextCutWarning(const std::string& name);
std::string NameTooLongError(const std::string& name);
