#pragma once
// The alert sender over the mail libraries: compose, attach, serialise, recipients from the
// headers, connect, log in, submit, in that order; the first failing step shows the library's
// text and ends the send. SendMailMessage blocks its caller; the live list's alarm mails and the
// user editor's QR mail go to a thread of the sender's own, one after another in the order
// given, so that no mail server, however slow, holds the window; their boxes come up on the
// window thread, one at a time in the same order. The waiting alarm mails are bounded; those
// that wait together for the same receivers go as one mail, and a run of alarm mails failing
// the same way shows one box.
#include "core/contracts/MailSender.h"

#include "monitor/EmailAccount.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

class AlertMailSender : public MailSender {
public:
    // The longest an alarm mail takes from the start of its send to its end (sent, or failed
    // with its box): a server that is still talking then is left, and the mail fails with the
    // time-out's box.
    static constexpr int kAlertBoundSeconds = 120;
    // At most this many alarm mails wait (about 1 KB each); a further one drops the oldest that
    // waits, with a log line when the queue first fills and one with the count dropped.
    static constexpr size_t kQueueBound = 200;
    // Alarm mails that wait with the same subject and receivers go as one mail, their texts one
    // to a line, at most this many to a mail.
    static constexpr int kAlarmsPerMail = 50;

    // boundSeconds: the alarm mails' time (tests shorten it).
    explicit AlertMailSender(const email::Record* account, int boundSeconds = kAlertBoundSeconds);
    ~AlertMailSender() override;
    int SendMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc,
                        const MailAttachment& attachment) override;
    void QueueMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc) override;
    // A mail the operator asked for (the QR code), with its attachment, taken over as an alarm
    // mail is: never gathered with another, never dropped for the alarms that come after it,
    // and its failure's box always shown.
    void QueueOperatorMail(const QString& subject, const QString& text, const QString& to,
                           const MailAttachment& attachment);

    // Ends the alarm mails before the mail libraries go down: the one in flight is cancelled,
    // those still waiting are dropped with a log line, and their boxes are not shown.
    void stop();
    // True when no alarm mail waits or is being sent.
    bool drained() const;

    // The transfer-progress callback: reads the session's transfer status and changes nothing.
    static void OnMailProgress(int client, unsigned event, uint32_t error, uintptr_t param);
    // Progress calls seen (for tests: the callback ran during a transfer).
    static int progressCalls();

    struct Budget;
    struct Boxes;

private:
    struct Job {
        email::Account account;
        QString subject, text, to, cc;
        MailAttachment attachment;
        bool operatorMail = false;
    };
    void queue(Job job);
    int send(const email::Account& a, const QString& subject, const QString& text, const QString& to, const QString& cc,
             const MailAttachment& attachment, Boxes& boxes, Budget* budget);
    void work();
    void watch();

    const email::Record* m_account;
    int m_bound;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    size_t m_dropped = 0;              // alarm mails dropped since the queue last filled
    std::unique_ptr<Budget> m_budget;  // the mail in flight's, under m_mutex
    std::thread m_worker, m_watchdog;
    QObject* m_window = nullptr;  // on the window thread: the boxes of the alarm mails go through it
};
