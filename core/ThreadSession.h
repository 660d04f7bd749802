#pragma once
// The database session a worker thread puts in place for the stores it reaches through the
// application object: while a ThreadSession lives, the stores that would take the window
// thread's session (CClientApp::odbc) take this one on that thread instead. One connection is
// used by one thread only (OdbcSession stops a debug build that breaks the rule).
class OdbcSession;

class ThreadSession {
public:
    explicit ThreadSession(OdbcSession& session);
    ~ThreadSession();
    ThreadSession(const ThreadSession&) = delete;
    ThreadSession& operator=(const ThreadSession&) = delete;

    // The calling thread's session put in place, or null.
    static OdbcSession* current();
    // The calling thread's session when one is in place, else the application's.
    static OdbcSession& orApp(OdbcSession& appSession);

private:
    OdbcSession* m_previous;
};
