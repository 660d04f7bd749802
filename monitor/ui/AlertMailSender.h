#pragma once
// The alert sender over the mail libraries: compose, attach, serialise, recipients from the
// headers, connect, log in, submit, in that order; the first failing step shows the library's
// text and ends the send. Blocking, on the user-interface thread.
#include "core/contracts/MailSender.h"

#include "monitor/EmailAccount.h"

#include <cstdint>

class AlertMailSender : public MailSender {
public:
    explicit AlertMailSender(const email::Record* account) : m_account(account) {}
    int SendMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc,
                        const QString& attachment) override;

    // The transfer-progress callback: reads the session's transfer status and changes nothing.
    static void OnMailProgress(int client, unsigned event, uint32_t error, uintptr_t param);
    // Progress calls seen (for tests: the callback ran during a transfer).
    static int progressCalls();

private:
    const email::Record* m_account;
};
