// How many sessions one source may hold open at once (--per-source-sessions), and what was
// refused for it.
//
// Model: a count of open sessions per source, a source being an IPv4 address or an IPv6
// address by its /64, as the per-source rate counts them (a host given a /64 may pick any
// address in it). Admit takes a place in the source's share for a new connection, or refuses
// it when the source holds all of its share already; Release gives the place back when that
// session's connection is over. Only sources holding a session are kept, so the table never
// holds more sources than there are sessions open.
//
// Refusals are gathered into one summary line at most once a second, as the rate's are: the
// first refusal after a summary opens a one-second window, and once it has passed
// TakeSummary gives the line, naming the sources refused most in the window (each of them
// was holding its whole share when refused). Ticks come from GetTickCount; their differences
// are unsigned, so the count's wrap does not disturb them.
//
// Re-entrancy: plain data with no calls out, used on the GUI thread only.
#pragma once

#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "PeerAddress.h"
#include "WinTypes.h"

class CSourceShare {
  public:
    static constexpr DWORD kSummaryIntervalMs = 1000;
    // Sources named in a summary, the most refused first; the others are counted together.
    static constexpr int kNamedSources = 3;
    // Room for the longest summary line, its zero included.
    static constexpr std::size_t kSummarySize = 320;

    // nPerSource is at least 1.
    explicit CSourceShare(int nPerSource);

    // A new connection from the address: true when its source holds fewer than its share
    // (the place is taken now, until Release), false when it is to be refused (and is
    // counted for the summary).
    bool Admit(const PeerAddress& address);
    // The session of an admitted connection is no longer open: its place is free.
    void Release(const PeerAddress& address);
    // Sessions the address's source holds open now.
    int Holding(const PeerAddress& address) const;
    // Sources that hold a session now.
    int SourceCount() const { return static_cast<int>(m_open.size()); }

    // Milliseconds until the summary of the refusals so far is due: 0 when due now, -1 when
    // nothing has been refused since the last one.
    long SummaryDelay() const;
    // When the summary is due: its line into `line` (cut to size), the refusal counts start
    // afresh, true. Otherwise false and `line` is left alone.
    bool TakeSummary(char* line, std::size_t size);

  private:
    struct KeyHash {
        std::size_t operator()(const PeerAddress& a) const {
            // FNV-1a over the 16 bytes.
            std::size_t h = 1469598103934665603ull;
            for (unsigned char b : a.bytes) {
                h = (h ^ b) * 1099511628211ull;
            }
            return h;
        }
    };
    struct KeyEqual {
        bool operator()(const PeerAddress& a, const PeerAddress& b) const {
            return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
        }
    };

    int m_nPerSource;
    // Open sessions by source; a source at 0 is dropped.
    std::unordered_map<PeerAddress, int, KeyHash, KeyEqual> m_open;
    // Refusals by source since the last summary. A source is refused only while it holds a
    // whole share, so a window never names more sources than the sessions open in it over
    // the share.
    std::unordered_map<PeerAddress, int, KeyHash, KeyEqual> m_refused;
    bool m_bWindowOpen = false;
    DWORD m_dwWindowStart = 0;
};
