/*
 * Decides by a token bucket whether a source may open another connection, and sums up the
 * refusals. Admit reduces the address to its source key, finds or inserts that key's entry,
 * refills its credit for the time passed and takes one connection's worth from it. A refusal is
 * counted in the entry and opens the summary window if none is open. Once SummaryDelay has reached
 * 0, TakeSummary joins the counts in the table with those of sources that lost their place, then
 * clears both.
 */
#include "SourceRateLimiter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "RunTime.h"

namespace {

constexpr DWORD kOneConnection = 1000;  // credit units of one connection
constexpr DWORD kFullAfterMs = 1000;    // an empty bucket is full again after a second

}  // namespace

// The capacity is what 1000 ms of refill add up to: nPerSecond 5 gives 5 units a millisecond and a
// bucket of 5000, five connections at once. Arguments below 1 count as 1.
CSourceRateLimiter::CSourceRateLimiter(int nPerSecond, int nTableSize)
    : m_dwPerMs(static_cast<DWORD>(std::max(nPerSecond, 1))),
      m_dwCapacity(m_dwPerMs * kOneConnection),
      m_nTableSize(static_cast<std::size_t>(std::max(nTableSize, 1))) {
    // Insert never grows the table past this reservation, so push_back moves no entries and the
    // pointers that Find and Insert return stay valid.
    m_table.reserve(m_nTableSize);
    m_dropped.reserve(m_nTableSize);
}

PeerAddress CSourceRateLimiter::SourceKey(const PeerAddress& address) {
    if (address.IsV4()) {
        return address;
    }
    PeerAddress key{};
    std::memcpy(key.bytes, address.bytes, 8);  // the /64
    return key;
}

CSourceRateLimiter::Source* CSourceRateLimiter::Find(const PeerAddress& key) {
    for (Source& s : m_table) {
        if (std::memcmp(s.key.bytes, key.bytes, sizeof key.bytes) == 0) {
            return &s;
        }
    }
    return nullptr;
}

// The key must not be in the table yet, which Admit ensures by calling Find first; otherwise one
// source would have two buckets.
CSourceRateLimiter::Source* CSourceRateLimiter::Insert(const PeerAddress& key, DWORD now) {
    Source fresh{key, now, m_dwCapacity, 0};
    for (auto it = m_dropped.begin(); it != m_dropped.end(); ++it) {
        if (std::memcmp(it->key.bytes, key.bytes, sizeof key.bytes) == 0) {
            fresh.nRefused = it->nRefused;  // back: its refusals are told under its name
            m_dropped.erase(it);
            break;
        }
    }
    if (m_table.size() < m_nTableSize) {
        m_table.push_back(fresh);
        return &m_table.back();
    }
    Source* oldest = &m_table.front();
    for (Source& s : m_table) {
        // Ages are compared, not ticks, so the choice holds across the wrap: last seen at
        // 0xFFFFFFF0 and now at 0x10 is an age of 32 ms. On a tie the earlier entry goes.
        if (now - s.dwLastSeen > now - oldest->dwLastSeen) {
            oldest = &s;
        }
    }
    if (oldest->nRefused > 0 && m_dropped.size() < m_nTableSize) {
        m_dropped.push_back({oldest->key, oldest->nRefused});
    } else if (oldest->nRefused > 0) {
        // Its refusals still belong in the summary, if no longer under its name.
        m_nDroppedRefused += oldest->nRefused;
        ++m_nDroppedSources;
    }
    *oldest = fresh;
    return oldest;
}

bool CSourceRateLimiter::Admit(const PeerAddress& address) {
    DWORD now = GetTickCount();
    PeerAddress key = SourceKey(address);
    Source* s = Find(key);
    if (s == nullptr) {
        s = Insert(key, now);
    } else {
        // The cap keeps the product within one full bucket, however long the source was quiet. At
        // 5 a second, 300 ms add 1500 units, a connection and a half.
        DWORD elapsed = std::min(now - s->dwLastSeen, kFullAfterMs);
        s->dwCredit = std::min(s->dwCredit + elapsed * m_dwPerMs, m_dwCapacity);
        // Moved on even when the connection is then refused: the time up to now has been credited
        // already and would otherwise count twice.
        s->dwLastSeen = now;
    }
    if (s->dwCredit >= kOneConnection) {
        s->dwCredit -= kOneConnection;
        return true;
    }
    ++s->nRefused;
    if (!m_bWindowOpen) {
        m_bWindowOpen = true;
        m_dwWindowStart = now;
    }
    return false;
}

long CSourceRateLimiter::SummaryDelay() const {
    if (!m_bWindowOpen) {
        return -1;
    }
    DWORD age = GetTickCount() - m_dwWindowStart;
    return age >= kSummaryIntervalMs ? 0 : static_cast<long>(kSummaryIntervalMs - age);
}

bool CSourceRateLimiter::TakeSummary(char* line, std::size_t size) {
    if (SummaryDelay() != 0) {
        return false;
    }
    const Source* top = nullptr;
    int others = m_nDroppedRefused;
    int otherSources = m_nDroppedSources + static_cast<int>(m_dropped.size());
    for (const Dropped& d : m_dropped) {
        others += d.nRefused;
    }
    for (const Source& s : m_table) {
        if (s.nRefused == 0) {
            continue;
        }
        // A beaten leader joins the others. Counts of 2, 5 and 3 in table order end with 5 as the
        // top and 5 more from 2 other sources.
        if (top == nullptr || s.nRefused > top->nRefused) {
            if (top != nullptr) {
                others += top->nRefused;
                ++otherSources;
            }
            top = &s;
        } else {
            others += s.nRefused;
            ++otherSources;
        }
    }
    if (top == nullptr) {
        // Every source refused in the window has lost its place in the table since.
        std::snprintf(line, size, "***Per-source rate: refused %d connection%s from %d source%s",
                      others, others == 1 ? "" : "s", otherSources, otherSources == 1 ? "" : "s");
    } else {
        char source[kSourceTextSize];
        FormatSource(top->key, source);
        int n = std::snprintf(line, size, "***Per-source rate: refused %d connection%s from %s",
                              top->nRefused, top->nRefused == 1 ? "" : "s", source);
        // n is the length the whole text would have had; at size or beyond the line was cut, and
        // size - n would wrap.
        if (otherSources > 0 && n > 0 && static_cast<std::size_t>(n) < size) {
            std::snprintf(line + n, size - static_cast<std::size_t>(n),
                          ", %d more from %d other source%s", others, otherSources,
                          otherSources == 1 ? "" : "s");
        }
    }
    // Only the refusal counts start again; credit and last-seen ticks carry on, so a summary gives
    // no source new connections.
    for (Source& s : m_table) {
        s.nRefused = 0;
    }
    m_dropped.clear();
    m_nDroppedRefused = 0;
    m_nDroppedSources = 0;
    m_bWindowOpen = false;
    return true;
}

void CSourceRateLimiter::FormatSource(const PeerAddress& address, char (&out)[kSourceTextSize]) {
    const unsigned char* b = address.bytes;
    if (address.IsV4()) {
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
        return;
    }
    // The four groups of the /64 and four zero groups: the zeros at the end are always the
    // longest run (at least four, against at most three inside the prefix), so they are the
    // ones written as "::".
    unsigned groups[4];
    // Stays -1 when the whole prefix is zero, which gives "::/64". Groups 2001, db8, 0, 0 leave it
    // at 1 and give "2001:db8::/64"; a zero group before the last nonzero one is written as 0.
    int last = -1;
    for (int i = 0; i < 4; ++i) {
        groups[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
        if (groups[i] != 0) {
            last = i;
        }
    }
    std::size_t used = 0;
    for (int i = 0; i <= last; ++i) {
        int n = std::snprintf(out + used, sizeof out - used, i == 0 ? "%x" : ":%x", groups[i]);
        used += static_cast<std::size_t>(n);
    }
    std::snprintf(out + used, sizeof out - used, "::/64");
}
