// Loading a table from given content bytes while recording the loader's message boxes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FingerFile.h"
#include "WinTypes.h"

struct Box {
    std::string text;
    UINT style = 0;
    bool operator==(const Box&) const = default;
};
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

// Runs the loader on content (at most kFileTextSize bytes) and returns the boxes it showed.
std::vector<Box> LoadTable(const std::string& content);

// The texts of the loader's boxes for a given name.
std::string TextCutWarning(const std::string& name);
std::string NameTooLongError(const std::string& name);
