#include "ClientLookups.h"

#include <cstdio>
#include <cstring>

#include "InetAddress.h"
#include "RunTime.h"
#include "WinSockError.h"

CClientLookups::CClientLookups(int nSeats)
    : m_seats(static_cast<std::size_t>(nSeats > 0 ? nSeats : 1)) {}

CClientLookups::~CClientLookups() {
    CancelAll();
}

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
    if (m_dwLookupElapsed <= kGiveUpMs) {
        return false;
    }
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
    sink.Tell(
        {.kind = EventKind::kLookupInProgress, .number = static_cast<int>(m_dwLookupElapsed)});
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
    sink.Tell({.kind = EventKind::kLookupStartFailed, .number = WSAGetLastError()});
}

void CClientLookups::Cancel(int seat, CLineSink& sink) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    EventKind kind = EventKind::kLookupNone;
    if (s.hLookup != 0) {
        kind = WSACancelAsyncRequest(s.hLookup) != 0 ? EventKind::kLookupCancelFailed
                                                     : EventKind::kLookupCancelled;
        SetHandle(seat, 0);
        s.result.reset();  // a request cancelled, or one that had ended: nothing writes it now
    }
    sink.Tell({.kind = kind});
    ResetTiming(s);
}

void CClientLookups::Complete(int seat, LPARAM lParam, CLineSink& sink,
                              char (&result)[kResultSize]) {
    Seat& s = m_seats[static_cast<std::size_t>(seat)];
    MeasureAge(s);
    if (WSAGETASYNCERROR(lParam) != 0) {
        std::snprintf(result, sizeof result, "***Host Auto Lookup failed");
    } else {
        HOSTENT host{};
        std::memcpy(&host, ResultBuffer(seat), sizeof host);  // the record heads the buffer
        unsigned char first[16] = {};
        int family = PF_INET_V4;
        if (host.h_addr_list != nullptr && host.h_addr_list[0] != nullptr) {
            family = host.h_addrtype;
            std::memcpy(first, host.h_addr_list[0], family == PF_INET_V6 ? 16 : 4);
        }
        char address[64];
        std::snprintf(address, sizeof address, "%s", InetNtoa(family, first));
        const char* name = host.h_name != nullptr ? host.h_name : "";
        FormatLookupResult(address, name, result, sizeof result);  // the pop-up's text
        sink.Tell({.kind = EventKind::kLookupResult,
                   .text = name,
                   .address = address,
                   .number = static_cast<int>(m_dwLookupElapsed)});
    }
    SetHandle(seat, 0);
    s.result.reset();
    ResetTiming(s);
}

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
