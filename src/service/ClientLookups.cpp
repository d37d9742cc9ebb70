/*
 * Runs host-name lookups in the background and turns each outcome into lines for a sink. Start
 * issues a request and files its handle in the seat and in a map; when WM_LOOKUP_DONE brings the
 * handle back, SeatOf finds the seat and Complete reads the buffer, reports and frees the seat.
 * Cancel ends a request early, and GiveUp and GiveUpIfOld tell its age first. SetWindow has to
 * come before Start, which passes the window on with the request.
 */
#include "ClientLookups.h"

#include <cstdio>
#include <cstring>

#include "InetAddress.h"
#include "LogText.h"
#include "RunTime.h"
#include "WinSockError.h"

// At least one seat exists, so seat 0 is valid even for a count of 0.
CClientLookups::CClientLookups(int nSeats)
    : m_seats(static_cast<std::size_t>(nSeats > 0 ? nSeats : 1)) {}

CClientLookups::~CClientLookups() {
    CancelAll();
}

// Forgets the handles without cancelling their requests, so it belongs where none is pending;
// CancelAll is for ending them.
void CClientLookups::Reset() {
    for (Seat& s : m_seats) {
        s.hLookup = 0;
        s.dwStart = 0;
        s.result.reset();
    }
    m_seatOf.clear();
    m_dwLookupStart = 0;
    m_dwLookupLast = 0;
    m_dwLookupElapsed = 0;
}

// Unsigned arithmetic: the tick count's wrap every 49.7 days does not disturb the age.
void CClientLookups::MeasureAge(Seat& s) {
    m_dwLookupStart = s.dwStart;
    m_dwLookupLast = GetTickCount();
    // From 0xFFFFFF00 to 0x00000100 this gives 0x200, which is 512 ms.
    m_dwLookupElapsed = m_dwLookupLast - m_dwLookupStart;
}

void CClientLookups::ResetTiming(Seat& s) {
    s.dwStart = 0;
    m_dwLookupStart = 0;
    m_dwLookupLast = 0;
    m_dwLookupElapsed = 0;
}

bool CClientLookups::Pending(int seat) const {
    return m_seats[static_cast<std::size_t>(seat)].hLookup != 0;
}

bool CClientLookups::AnyPending() const {
    return !m_seatOf.empty();
}

int CClientLookups::SeatOf(HANDLE hRequest) const {
    if (hRequest == 0) {
        return -1;
    }
    auto it = m_seatOf.find(hRequest);
    return it == m_seatOf.end() ? -1 : it->second;
}

// Keeps seat and map in step. The old handle leaves the map first, so setting the same handle
// again still keeps it.
void CClientLookups::SetHandle(int seat, HANDLE hRequest) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    if (s.hLookup != 0) {
        m_seatOf.erase(s.hLookup);
    }
    s.hLookup = hRequest;
    if (hRequest != 0) {
        m_seatOf[hRequest] = seat;
    }
}

char* CClientLookups::ResultBuffer(int seat) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    if (!s.result) {
        s.result = std::make_unique<ResultBuf>();
    }
    return s.result->bytes;
}

bool CClientLookups::GiveUpIfOld(int seat, CLineSink& sink) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    if (s.hLookup == 0) {
        return false;
    }
    MeasureAge(s);
    // A lookup aged exactly 50000 ms still goes on; at 50001 it is given up.
    if (m_dwLookupElapsed <= kGiveUpMs) {
        return false;
    }
    // Told before Cancel, which sets the measured age back to 0.
    TellAge(sink);
    Cancel(seat, sink);
    return true;
}

void CClientLookups::GiveUp(int seat, CLineSink& sink) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    if (s.hLookup == 0) {
        return;
    }
    MeasureAge(s);
    TellAge(sink);
    Cancel(seat, sink);
}

void CClientLookups::TellAge(CLineSink& sink) {
    char line[128];
    std::snprintf(line, sizeof line, "***Lookup in progress for %d ms",
                  static_cast<int>(m_dwLookupElapsed));
    sink.AddLine(line);
}

void CClientLookups::Start(int seat, const unsigned char* address, int type, CLineSink& sink) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    if (s.hLookup != 0) {
        MeasureAge(s);
        TellAge(sink);
        if (m_dwLookupElapsed <= kGiveUpMs) {
            return;  // the new client is not looked up; the pending lookup goes on
        }
        Cancel(seat, sink);
    }
    ResetTiming(s);
    s.dwStart = GetTickCount();
    m_dwLookupStart = s.dwStart;
    SetHandle(seat, 0);
    // The bytes read from address: 16 for IPv6, otherwise 4.
    const int length = type == PF_INET_V6 ? 16 : 4;
    const HANDLE request =
        WSAAsyncGetHostByAddr(m_hWnd, WM_LOOKUP_DONE, reinterpret_cast<const char*>(address),
                              length, type, ResultBuffer(seat), sizeof(ResultBuf::bytes));
    SetHandle(seat, request);
    if (request != 0) {
        return;
    }
    s.result.reset();
    ResetTiming(s);
    char line[128];
    std::snprintf(line, sizeof line, "***Last Host Auto Lookup failed (WinSock error %d)",
                  WSAGetLastError());
    sink.LogLine(line);
}

void CClientLookups::Cancel(int seat, CLineSink& sink) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    const char* text = "*No Auto Lookup in progress";
    if (s.hLookup != 0) {
        // A failed cancel still frees the seat: a completion that comes later finds no seat for
        // its handle.
        text = WSACancelAsyncRequest(s.hLookup) != 0 ? "***Cancel Auto Lookup failed"
                                                     : "*Last Auto Lookup Canceled";
        SetHandle(seat, 0);
        s.result.reset();  // a request cancelled, or one that had ended: nothing writes it now
    }
    sink.AddLine(text);
    sink.LogLine(text);
    ResetTiming(s);
}

// When the lookup failed, only result carries the text; the sink gets nothing here.
void CClientLookups::Complete(int seat, LPARAM lParam, CLineSink& sink,
                              char (&result)[kResultSize]) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    MeasureAge(s);
    if (WSAGETASYNCERROR(lParam) != 0) {
        std::snprintf(result, sizeof result, "***Host Auto Lookup failed");
    } else {
        HOSTENT host{};
        // Only the record is copied: its pointers still lead into the seat's buffer, which
        // therefore stays until the lines are written.
        std::memcpy(&host, ResultBuffer(seat), sizeof host);  // the record heads the buffer
        unsigned char first[16] = {};
        int family = PF_INET_V4;
        if (host.h_addr_list != nullptr && host.h_addr_list[0] != nullptr) {
            family = host.h_addrtype;
            std::memcpy(first, host.h_addr_list[0], family == PF_INET_V6 ? 16 : 4);
        }
        // With a dotted address the longest text is 5 + 15 + 4 + 255 = 279 characters, within the
        // 300; anything longer is cut.
        std::snprintf(result, sizeof result, "*IP [%s] = %.255s", InetNtoa(family, first),
                      host.h_name != nullptr ? host.h_name : "");
        char took[128];
        std::snprintf(took, sizeof took, "*lookup took %d ms", static_cast<int>(m_dwLookupElapsed));
        sink.AddLine(result);
        sink.AddLine(took);
        // The blanking works on a copy, so the caller's result keeps the name as it came.
        char logged[sizeof result];
        std::memcpy(logged, result, sizeof logged);
        BlankControlBytes(logged);  // the name came from a name server
        sink.LogLine(logged);
    }
    SetHandle(seat, 0);
    s.result.reset();
    ResetTiming(s);
}

// Clears the handles directly, since the map is emptied as a whole at the end. No lines are
// written.
void CClientLookups::CancelAll() {
    for (Seat& s : m_seats) {
        if (s.hLookup != 0) {
            (void)WSACancelAsyncRequest(s.hLookup);  // its result could find no service any more
            s.hLookup = 0;
            s.result.reset();
        }
    }
    m_seatOf.clear();
}
