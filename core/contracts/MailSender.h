#pragma once
// The alert sender other subsystems call (the event list's alarm mails, the user editor's QR
// mail): one message composed and submitted with the stored e-mail account, synchronously.
#include <QString>

class MailSender {
public:
    virtual ~MailSender() = default;
    // 0 when the message was submitted; a negative code of the failing step otherwise, whose
    // message the operator has already been shown. An empty attachment attaches nothing.
    virtual int SendMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc,
                                const QString& attachment) = 0;
};
