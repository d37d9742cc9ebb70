// The host-name lookups of the clients' addresses, in seats: a seat holds at most one
// pending lookup with its own result buffer and start time. With one session there is one
// seat, which every session uses in turn: a lookup still pending when the next client
// connects is reported with its age and, once more than 50000 ms old, cancelled and replaced.
// With many sessions each session has a seat of its own, from its accept until its lookup has
// finished (also once its connection is over), and a lookup that has run for more than
// 50000 ms is given up by its session's timer, with the same lines. A seat's result buffer
// exists only while its lookup is pending, so that seats for many sessions cost little.
//
// The completion comes as WM_LOOKUP_DONE to the service's window, its wParam the request's
// handle, by which it finds its seat; one of no seat (a cancelled or replaced request) is
// dropped. The timing values m_dwLookupStart, m_dwLookupLast and m_dwLookupElapsed tell of
// the seat last handled.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "HostLookup.h"
#include "LineSink.h"
#include "WinTypes.h"

constexpr UINT WM_LOOKUP_DONE = WM_USER + 3;  // 1027

class CClientLookups {
  public:
    // Room for "*IP [" + a dotted address + "] = " + a host name of 255 characters.
    static constexpr int kResultSize = 300;
    static constexpr DWORD kGiveUpMs = 50000;

    explicit CClientLookups(int nSeats);
    ~CClientLookups();
    CClientLookups(const CClientLookups&) = delete;
    CClientLookups& operator=(const CClientLookups&) = delete;

    void SetWindow(HWND hWnd) { m_hWnd = hWnd; }
    // Start-up: no lookup pending, the timing values 0.
    void Reset();

    // Looks the address up in the seat, the lines to the sink. A lookup still pending there
    // is told with its age and goes on unless it is more than 50000 ms old.
    void Start(int seat, const unsigned char* address, int type, CLineSink& sink);
    // The pending lookup cancelled, with its line.
    void Cancel(int seat, CLineSink& sink);
    // A pending lookup of the seat that is more than 50000 ms old is told and cancelled:
    // true then; false, nothing shown, while it is younger.
    bool GiveUpIfOld(int seat, CLineSink& sink);
    // The pending lookup of the seat told with its age and cancelled, however young.
    void GiveUp(int seat, CLineSink& sink);
    bool Pending(int seat) const;
    bool AnyPending() const;
    // The seat of a request's completion, or -1.
    int SeatOf(HANDLE hRequest) const;
    // The completion of the seat's lookup: its lines to the sink, the seat free again; the
    // text of a notice in result.
    void Complete(int seat, LPARAM lParam, CLineSink& sink, char (&result)[kResultSize]);
    // At exit: every pending request cancelled, its result never to come.
    void CancelAll();

    // For the program's own checks: the seat's request as a value to set (a completion finds
    // its seat by it only through Start or SetHandle), and its result buffer.
    HANDLE Handle(int seat) const { return m_seats[static_cast<std::size_t>(seat)].hLookup; }
    void SetHandle(int seat, HANDLE hRequest);
    char* ResultBuffer(int seat);

  private:
    struct ResultBuf {
        alignas(HOSTENT) char bytes[MAXGETHOSTSTRUCT] = {};
    };
    struct Seat {
        HANDLE hLookup = 0;
        DWORD dwStart = 0;
        std::unique_ptr<ResultBuf> result;  // while a lookup is pending (or a check set one)
    };
    void MeasureAge(Seat& s);
    void ResetTiming(Seat& s);
    // "***Lookup in progress for %d ms" with the age just measured.
    void TellAge(CLineSink& sink);

    HWND m_hWnd = 0;
    std::vector<Seat> m_seats;
    // The seat of each pending request, so that a completion finds its seat at once.
    std::unordered_map<HANDLE, int> m_seatOf;
    // Milliseconds by the tick count: the start of the seat last handled, the moment of its
    // last progress test or completion, and the time between; 0 when none is measured.
    DWORD m_dwLookupStart = 0;
    DWORD m_dwLookupLast = 0;
    DWORD m_dwLookupElapsed = 0;
};
