/*
 * Keeps one session pointer per thread; each ThreadSession restores the one it replaced, so nested
 * ones must end in reverse order.
 */
#include "core/ThreadSession.h"

namespace {
thread_local OdbcSession* t_session = nullptr;
}

ThreadSession::ThreadSession(OdbcSession& session) : m_previous(t_session) { t_session = &session; }

ThreadSession::~ThreadSession() { t_session = m_previous; }

OdbcSession* ThreadSession::current() { return t_session; }

OdbcSession& ThreadSession::orApp(OdbcSession& appSession) { return t_session ? *t_session : appSession; }
