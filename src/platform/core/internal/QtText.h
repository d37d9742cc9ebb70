// Byte strings to toolkit text and back. Platform-internal: includes Qt.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// UTF-8 when the bytes are valid UTF-8, else one byte one character (Latin-1), so that no
// byte of a line is ever lost or replaced.
QString TextFromBytes(const char* bytes, std::size_t length);
QString TextFromBytes(const char* zeroTerminated);
