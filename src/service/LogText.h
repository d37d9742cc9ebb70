// What text from outside (a client's query, a name server's answer) becomes before it goes
// into Tolva.log.
#pragma once

// Blanks every control character, line ends and all, so that whoever reads the log on a
// terminal gets no escape sequence and no forged line from a client: each byte below 0x20
// and 0x7F becomes a space; a C1 control in its UTF-8 form (C2 80 to C2 9F) becomes one
// space; a byte 0x80 to 0x9F that is not part of a valid UTF-8 sequence becomes a space.
// Every other byte stays what it is, valid UTF-8 text and bytes of other encodings alike.
// The text can only get shorter; it stays terminated.
void BlankControlBytes(char* text);
