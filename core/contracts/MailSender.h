#pragma once
// The mail senders the live event reactions offer the others: the alert sender (the event
// list's alarm mails) and the user editor's QR mail. Each composes and submits one message
// with the stored e-mail account; the alarm mails and the QR mail may go from a thread of the
// sender's own.
#include <QByteArray>
#include <QString>

// A file mailed with a message: the bytes the client wrote, with the file's name (no folder) and
// content type ("image/jpeg"; empty: binary or text as the bytes show). Never read again by
// name: in a folder others may write to, a link put in the file's place meanwhile would have
// the file it leads to mailed out.
struct MailAttachment {
    QString name;
    QString type;
    QByteArray bytes;
    bool isNone() const { return name.isEmpty() && bytes.isEmpty(); }
};

class MailSender {
public:
    virtual ~MailSender() = default;
    // 0 when the message was submitted; a negative code of the failing step otherwise, whose
    // message the operator has already been shown. No attachment (none given) attaches nothing.
    virtual int SendMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc,
                                const MailAttachment& attachment) = 0;
    // An alarm mail of the live event list: the sender may take it over and return at once,
    // sending in the order given and showing each failure's box as SendMailMessage does.
    virtual void QueueMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc)
    {
        SendMailMessage(subject, text, to, cc, MailAttachment{});
    }
};

// The alarm mail sender (event monitor), for the QR code picture mailed to a user.
class QrMailSender {
public:
    virtual ~QrMailSender() = default;
    // True when the sender took the message; it goes out from the sender's own thread, and a
    // failure is shown to the operator there.
    virtual bool SendMailMessage(const QString& to, const QString& subject, const QString& body,
                                 const MailAttachment& picture) = 0;
};
