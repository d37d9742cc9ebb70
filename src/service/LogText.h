// What becomes of text from the network before it reaches the log or a box title.
#pragma once

// Every control byte becomes a space, line ends and all: whoever reads the log on a terminal
// gets no escape sequence, no forged line, from a client or a name server. Bytes above 0x7F
// stay what they are.
inline void BlankControlBytes(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            *p = ' ';
        }
    }
}

inline void BlankLineEnds(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = ' ';
        }
    }
}
