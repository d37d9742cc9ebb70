// CFingerTable: the loader of the message table. Constructing one performs the whole load
// of a read buffer into g_fingerTable, g_nSectionCount and g_nTableStatus; the object itself
// keeps nothing worth having afterwards.
//
// Model: the content is the buffer's bytes before its first zero. Every '[' of it starts a
// section; the first twelve are stored in file order, all are counted. A name runs through
// the next ']' but never beyond 32 bytes; its text runs to the next '[' or zero byte, cut at
// 2015 bytes. Validation then condenses the result into one status code.
//
// Re-entrancy: the warning and error boxes are modal and run nested event loops, in which
// other handlers may run. Those never touch the table during start-up, and the loader
// keeps all of its state in this object and the program-wide table, so a box in the
// middle of a load is harmless. No read goes past the buffer the loader was given: bytes
// beyond its end are taken as zero.
#pragma once

#include "FingerData.h"
#include "FingerFile.h"

class CFingerTable {
  public:
    // Reset, ParseAll from index 0, then g_nTableStatus = Validate.
    explicit CFingerTable(const char (&szContent)[kFileTextSize]);

    // Zeroes the status, the section count, m_nIndex and all twelve entries.
    void Reset();
    // Stores the sections from nFirstIndex on and sets g_nSectionCount.
    void ParseAll(const char (&szContent)[kFileTextSize], int nFirstIndex);
    // Fills entry nIndex from the '[' at pBracket, which lies in the buffer being parsed.
    void ParseSection(const char* pBracket, int nIndex);
    // The status code of the parsed table (TS_...); shows one box per over-long name.
    int Validate(const char (&szContent)[kFileTextSize]);

    const char* m_pContent = nullptr;
    int m_nIndex = 0;

  private:
    // The byte at offset pos of the content buffer, zero at and past its end.
    char ByteAt(std::size_t pos) const;
    void WarnTextCut(const FingerEntry& entry) const;
};
