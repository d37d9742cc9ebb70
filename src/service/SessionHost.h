// What a client session may ask of the service that holds it, and nothing more: what it
// reads (options, lookups, the clock, the settings, its lines) it is given when it is made.
#pragma once

class CClientSession;

class CSessionHost {
  public:
    virtual ~CSessionHost() = default;
    // One more connection counted (and shown); the count.
    virtual int CountConnection() = 0;
    // One session: whether the failure of a replaced session's reply, coming late, may still
    // be told: while the session that replaced it waits for its connected notification.
    virtual bool MayTellLateSendError(const CClientSession& session) const = 0;
    // The session is over: its seat is free, and it is destroyed once its handler is done.
    virtual void SessionOver(CClientSession& session) = 0;

  protected:
    CSessionHost() = default;
    CSessionHost(const CSessionHost&) = default;
    CSessionHost& operator=(const CSessionHost&) = default;
};
