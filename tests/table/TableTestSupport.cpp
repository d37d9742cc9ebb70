/*
 * Loads a table from bytes held in memory and builds the warning texts that tests compare with.
 * LoadTable copies the bytes into a zero-filled heap buffer, puts a BoxRecorder in place and then
 * runs LoadFingerTable, so a box shown during the load is recorded and fails the test. Warnings
 * the load merely returns do not count as shown.
 */
#include "TableTestSupport.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "FingerTable.h"
#include "MessageBox.h"

std::ostream& operator<<(std::ostream& os, const Box& box) {
    return os << "{style 0x" << std::hex << box.style << std::dec << ", \""
              << EscapeForConsole(box.text.c_str()) << "\"}";
}

BoxRecorder::BoxRecorder() {
    SetMessageBoxHook([this](const MessageBoxRecord& record) {
        boxes.push_back({record.text, record.style});
        return IDOK;
    });
}

BoxRecorder::~BoxRecorder() {
    // The hook captured this recorder and would write into a dead object if it stayed set.
    SetMessageBoxHook(nullptr);
}

std::unique_ptr<FileBuffer> MakeBuffer(const std::string& content) {
    auto buffer = std::make_unique<FileBuffer>();
    // Bytes past the content stay zero; content that fills the buffer leaves no terminator.
    std::memcpy(buffer->sz, content.data(), std::min(content.size(), sizeof buffer->sz));
    return buffer;
}

FingerTableLoad LoadTable(const std::string& content) {
    auto buffer = MakeBuffer(content);
    BoxRecorder recorder;
    FingerTableLoad load = LoadFingerTable(buffer->sz);
    EXPECT_EQ(recorder.boxes, std::vector<Box>{}) << "the load itself shows no box";
    return load;
}

std::string TextCutWarning(const std::string& name) {
    return "*FINGER-MSG Warning: USER: " + name +
           "  Finger Msg size is too big! Make it shorter.\n\rMax USER finger msg allowed is: "
           "2016 bytes for Each user. Msg will be truncated";
}

std::string NameTooLongError(const std::string& name) {
    return "*Error: NT USERNAME: " + name + "\n\rName is too long (20 char max name size)";
}
