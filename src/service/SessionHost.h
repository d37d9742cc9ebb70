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
    // Many sessions: the session's connection is over while its host lookup still runs. Its
    // serving seat is free from now on, and it waits for its lookup among the sessions that
    // do so (when those are as many as may be, the one that has waited longest is given up
    // first, as a lookup that ran too long is).
    virtual void AwaitLookup(CClientSession& session) = 0;
    // The session is over: its seats are free, and it is destroyed once its handler is done.
    virtual void SessionOver(CClientSession& session) = 0;

  protected:
    CSessionHost() = default;
    CSessionHost(const CSessionHost&) = default;
    CSessionHost& operator=(const CSessionHost&) = default;
};
