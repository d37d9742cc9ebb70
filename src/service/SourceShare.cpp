/*
 * Caps how many sessions a source holds open together, with a count per source key as
 * CSourceRateLimiter forms it. Admit raises the count and Release lowers it, so an admitted
 * connection needs exactly one Release and a refused one none: that would give back a place
 * another session still holds. Refusals go to a second table, which TakeSummary sorts, writes as
 * one line and clears without touching the open counts.
 */
#include "SourceShare.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "RunTime.h"
#include "SourceRateLimiter.h"

CSourceShare::CSourceShare(int nPerSource) : m_nPerSource(std::max(nPerSource, 1)) {}

bool CSourceShare::Admit(const PeerAddress& address) {
    const PeerAddress key = CSourceRateLimiter::SourceKey(address);
    auto it = m_open.find(key);
    if (it == m_open.end()) {
        // The share is at least 1, so a source that holds nothing gets its first place without a
        // check.
        m_open.emplace(key, 1);
        return true;
    }
    if (it->second < m_nPerSource) {
        ++it->second;
        return true;
    }
    ++m_refused[key];
    if (!m_bWindowOpen) {
        m_bWindowOpen = true;
        m_dwWindowStart = GetTickCount();
    }
    return false;
}

void CSourceShare::Release(const PeerAddress& address) {
    auto it = m_open.find(CSourceRateLimiter::SourceKey(address));
    if (it == m_open.end()) {
        return;  // never admitted: nothing to give back
    }
    if (--it->second <= 0) {
        m_open.erase(it);
    }
}

int CSourceShare::Holding(const PeerAddress& address) const {
    auto it = m_open.find(CSourceRateLimiter::SourceKey(address));
    return it == m_open.end() ? 0 : it->second;
}

long CSourceShare::SummaryDelay() const {
    if (!m_bWindowOpen) {
        return -1;
    }
    DWORD age = GetTickCount() - m_dwWindowStart;
    return age >= kSummaryIntervalMs ? 0 : static_cast<long>(kSummaryIntervalMs - age);
}

bool CSourceShare::TakeSummary(char* line, std::size_t size) {
    if (SummaryDelay() != 0) {
        return false;
    }
    std::vector<std::pair<int, PeerAddress>> refused;
    refused.reserve(m_refused.size());
    for (const auto& [key, count] : m_refused) {
        refused.emplace_back(count, key);
    }
    // The most refused first; among equals, the lower address, so that a line reads the same
    // however the table happens to be laid out.
    std::sort(refused.begin(), refused.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        return std::memcmp(a.second.bytes, b.second.bytes, sizeof a.second.bytes) < 0;
    });
    std::size_t used = 0;
    // snprintf returns the length the whole piece would have had, so a piece that is cut sets used
    // to size and the later ones are skipped; size - used cannot wrap.
    auto append = [&](const char* format, auto... values) {
        if (used < size) {
            int n = std::snprintf(line + used, size - used, format, values...);
            used = n > 0 ? std::min(size, used + static_cast<std::size_t>(n)) : used;
        }
    };
    // The window opens with a refusal, so the list has at least one entry and the opening piece is
    // written. With a share of 2 and refusals of 5, 3, 1 and 1, the line names three sources with
    // 5, 3 and 1, then ends ", 1 more from 1 other source".
    const std::size_t named = std::min(refused.size(), static_cast<std::size_t>(kNamedSources));
    for (std::size_t i = 0; i < named; ++i) {
        char source[CSourceRateLimiter::kSourceTextSize];
        CSourceRateLimiter::FormatSource(refused[i].second, source);
        const int n = refused[i].first;
        if (i == 0) {
            append("***Per-source sessions (%d each): refused %d connection%s from %s",
                   m_nPerSource, n, n == 1 ? "" : "s", source);
        } else {
            append(", %d from %s", n, source);
        }
    }
    int others = 0;
    for (std::size_t i = named; i < refused.size(); ++i) {
        others += refused[i].first;
    }
    const std::size_t otherSources = refused.size() - named;
    if (otherSources > 0) {
        append(", %d more from %zu other source%s", others, otherSources,
               otherSources == 1 ? "" : "s");
    }
    m_refused.clear();
    m_bWindowOpen = false;
    return true;
}
