// From the text of one finger query to the reply bytes: the user name is taken from the
// query, bracketed into a section key and looked up in the message table the reply is made
// from; the chosen section's text goes out followed by CR LF and the byte 0x12.
#pragma once

#include <cstddef>

class CFingerTable;

// The reply buffer: at most 2015 text bytes, CR, LF, 0x12 and the zero fit with room.
constexpr std::size_t kReplySize = 2048;
// A name of at most 31 characters and its terminator.
constexpr std::size_t kNameSize = 32;
// '[', the name, ']' and the terminator.
constexpr std::size_t kKeySize = 34;

// Results of the name extractions.
constexpr int NAME_OK = 0;
constexpr int NAME_OVER_LONG = 1;  // 32 characters taken without reaching the name's end

// Writes the reply to pszQuery (zero-terminated; null counts as empty) from table into
// szReply, zero after the reply. Every query gets one: a name that matches no section, an
// empty or an over-long name get the first entry's text. Returns the bytes to send, the
// terminator included: string length + 1.
int BuildFingerReply(const CFingerTable& table, const char* pszQuery, char (&szReply)[kReplySize]);

// The index of the section of table the query names, or -1 (an unknown, empty or over-long
// name); szName gets the query's name, empty when it is over-long.
int FindQueryEntry(const CFingerTable& table, const char* pszQuery, char (&szName)[kNameSize]);

// The name of a query that contains '@': up to the first '@'; one or two spaces, with up
// to two line ends right after them, are dropped. szName is empty when over-long.
int ExtractNameWithAt(const char* pszQuery, char (&szName)[kNameSize]);

// The name of a query without '@': up to a CR, LF, third space in a row or the end; one or
// two spaces are dropped. szName is empty when over-long.
int ExtractNamePlain(const char* pszQuery, char (&szName)[kNameSize]);

// '[' name ']' for a name of 1 to 31 characters, "[@" for an empty one. A name of 32 or more
// characters gives no key: false, and szKey is empty.
bool MakeSectionKey(const char* pszName, char (&szKey)[kKeySize]);
