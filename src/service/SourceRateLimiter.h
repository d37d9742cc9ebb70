// How many new connections one source may open, and what was refused.
//
// Model: a token bucket per source: N connections a second, and a burst of N after a quiet
// spell. A source is an IPv4 address, or an IPv6 address by its /64: a host is given a whole
// /64 and may pick any address in it, so counting its addresses apart would let it walk past
// the limit. The table of sources has a fixed size; a source that is not in it takes the
// place of the one seen longest ago (which comes back, if it does, with a full bucket, and
// with the refusals it still has to tell), so connections from ever new addresses cannot grow
// memory.
//
// Refusals are gathered into one summary line at most once a second: the first refusal after
// a summary opens a one-second window, and once it has passed TakeSummary gives the line,
// naming the source refused most in the window. Ticks come from GetTickCount; their
// differences are unsigned, so the count's wrap does not disturb them.
//
// Re-entrancy: plain data with no calls out, used on the GUI thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "PeerAddress.h"
#include "WinTypes.h"

class CSourceRateLimiter {
  public:
    static constexpr int kDefaultTableSize = 1024;
    static constexpr DWORD kSummaryIntervalMs = 1000;
    // Room for the longest summary line, its zero included.
    static constexpr std::size_t kSummarySize = 160;

    // nPerSecond and nTableSize are at least 1.
    explicit CSourceRateLimiter(int nPerSecond, int nTableSize = kDefaultTableSize);

    // A new connection from the address: true when it is within the rate (and is counted
    // against it), false when it is to be refused (and is counted for the summary).
    bool Admit(const PeerAddress& address);

    // Milliseconds until the summary of the refusals so far is due: 0 when due now, -1 when
    // nothing has been refused since the last one.
    long SummaryDelay() const;
    // When the summary is due: its line into `line` (cut to size), the refusal counts start
    // afresh, true. Otherwise false and `line` is left alone.
    bool TakeSummary(char* line, std::size_t size);

    // The sources the table holds now.
    int SourceCount() const { return static_cast<int>(m_table.size()); }

    // The text of the source an address belongs to: "a.b.c.d", or "x:x:x:x::/64" in the
    // compressed form of RFC 5952. Writes 26 bytes at most, the zero included.
    static constexpr std::size_t kSourceTextSize = 26;
    static void FormatSource(const PeerAddress& address, char (&out)[kSourceTextSize]);
    // The source an address belongs to: the IPv4 address itself, or an IPv6 address's /64
    // (its last eight bytes zero).
    static PeerAddress SourceKey(const PeerAddress& address);

  private:
    struct Source {
        PeerAddress key;
        DWORD dwLastSeen;  // also when the bucket was last filled up
        DWORD dwCredit;    // thousandths of a connection
        int nRefused;      // since the last summary
    };

    Source* Find(const PeerAddress& key);
    Source* Insert(const PeerAddress& key, DWORD now);

    DWORD m_dwPerMs;     // credit added per millisecond: N thousandths
    DWORD m_dwCapacity;  // a full bucket: N connections
    std::size_t m_nTableSize;
    std::vector<Source> m_table;  // reserved once, never beyond m_nTableSize
    bool m_bWindowOpen = false;
    DWORD m_dwWindowStart = 0;
    // Sources that lost their place in the table during the window with refusals to tell,
    // each once: one that comes back takes its refusals with it, so that an address is one
    // source in the summary. Never beyond m_nTableSize; past that, refusals of sources that
    // lose their place are counted without their address (the rare case where one address
    // can be counted twice: more refused sources in a second than the table holds).
    struct Dropped {
        PeerAddress key;
        int nRefused;
    };
    std::vector<Dropped> m_dropped;  // reserved once
    int m_nDroppedRefused = 0;
    int m_nDroppedSources = 0;
};
