// CFingerTable: the message table of one Finger.dat, as a value. Loading a file's content
// (LoadFingerTable) gives a table, its status and its section count, and the warnings the
// load met; nothing is shown while it loads, and a table once made never changes. Whoever
// serves from a table holds it (std::shared_ptr<const CFingerTable>) and puts a new one in
// its place whole, so that a reply is always composed from one table: the one in service when
// the reply was begun.
//
// Model: the content is the buffer's bytes before its first zero. Every '[' of it starts a
// section; the first twelve are stored in file order, all are counted. A name runs through
// the next ']' but never beyond 32 bytes; its text runs to the next '[' or zero byte, cut at
// 2015 bytes (with a warning). Validation then condenses the result into one status code;
// every over-long name gets a warning of its own.
//
// Re-entrancy: none needed. The load is a plain function of its content; no read goes past
// the buffer it was given (bytes beyond its end are taken as zero).
#pragma once

#include <memory>
#include <vector>

#include "FingerData.h"
#include "FingerFile.h"

class CFingerTable {
  public:
    // The table of no content: twelve empty entries, no section.
    CFingerTable() = default;

    // Entry nIndex, 0 to 11; an entry that no section filled is all zero.
    const FingerEntry& Entry(int nIndex) const { return m_entries[nIndex]; }
    // The status code of the load (TS_...).
    int Status() const { return m_nStatus; }
    // Every '[' of the content counts, so this may exceed kTableEntries.
    int SectionCount() const { return m_nSectionCount; }

    // Index of the first entry whose name equals key with ASCII letters folded, or -1.
    // Unused (empty) entries never match.
    int Find(const char* key) const;

    // The same status and section count, with every entry empty: what is served of a file
    // that is not to be served.
    CFingerTable WithoutEntries() const;

  private:
    friend class CTableLoader;

    FingerEntry m_entries[kTableEntries] = {};
    int m_nStatus = TS_NO_ERRORS;
    int m_nSectionCount = 0;
};

// What a load gives: the table (never null), and the boxes to show for it, in their order.
struct FingerTableLoad {
    std::shared_ptr<const CFingerTable> table;
    std::vector<LoadWarning> warnings;
};

// Loads the content of a read buffer: parse, then validate.
FingerTableLoad LoadFingerTable(const char (&szContent)[kFileTextSize]);

// What reading and loading one file give, as start-up and --check take them.
struct FingerFileLoad {
    bool bRead = false;  // ReadFingerFile's
    std::shared_ptr<const CFingerTable> table;
    std::vector<LoadWarning> warnings;  // the read's, then the load's
};

// Reads the file at pszPath (ReadFingerFile) and loads what it read, whatever the read said
// (an unreadable file gives the empty content's table).
FingerFileLoad LoadFingerFile(const char* pszPath);
