#include "monitor/ui/AlertMailSender.h"

#include "core/SystemError.h"

#include "platform/MessageService.h"

#include <TovrinMail.h>
#include <TovrinMime.h>
#include <TovrinMimeCompose.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

std::atomic<int> g_progress{0};

const char16_t* w(const std::u16string& s) { return s.c_str(); }

void mimeError()
{
    char16_t buf[1024] = {};
    MimeGetErrorStringW(MimeGetLastError(), buf, 1024);
    platform::AfxMessageBox(QString::fromUtf16(buf), platform::MB_OK | platform::MB_ICONINFORMATION);
}

void smtpError()
{
    char16_t buf[1024] = {};
    SmtpGetErrorStringW(SmtpGetLastError(), buf, 1024);
    platform::AfxMessageBox(QString::fromUtf16(buf), platform::MB_OK | platform::MB_ICONINFORMATION);
}

// A server that offered STARTTLS and whose certificate the check refused: the library's text,
// then which check refused it and why, so the operator knows the remedy (the site's authority
// installed in the system's store, or the account's host name as the certificate names it).
void certificateError(const QString& host)
{
    char16_t buf[1024] = {};
    SmtpGetErrorStringW(TV_ERROR_SECURITY_CERTIFICATE, buf, 1024);
    QString why = QStringLiteral("it is not valid");
    QString issuer;
    SECURITYINFOW info{};
    info.dwSize = sizeof info;
    if (SmtpGetSecurityInformationW(INVALID_CLIENT, &info)) {
        switch (info.dwCertStatus) {
        case SECURITY_CERTIFICATE_UNTRUSTED:
            why = QStringLiteral("its authority is not in the system's certificate store");
            break;
        case SECURITY_CERTIFICATE_NOMATCH: why = QStringLiteral("it is not made out to ") + host; break;
        case SECURITY_CERTIFICATE_EXPIRED: why = QStringLiteral("it is outside its dates of validity"); break;
        case SECURITY_CERTIFICATE_REVOKED: why = QStringLiteral("it has been revoked"); break;
        default: break;
        }
        if (info.lpszCertIssuer && *info.lpszCertIssuer)
            issuer = QStringLiteral("\nIssuer: ") + QString::fromUtf16(info.lpszCertIssuer);
    }
    platform::AfxMessageBox(QString::fromUtf16(buf) + QStringLiteral("\nThe mail server ") + host +
                                QStringLiteral(" offers STARTTLS, and its certificate failed the check against the "
                                               "system's certificate store: ") +
                                why + QStringLiteral(".") + issuer,
                            platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace

int AlertMailSender::progressCalls() { return g_progress.load(); }

void AlertMailSender::OnMailProgress(int client, unsigned, uint32_t, uintptr_t param)
{
    if (!param)
        return;
    SMTPTRANSFERSTATUS status{};
    if (SmtpGetTransferStatus(client, &status) == 0)
        g_progress.fetch_add(1);
}

int AlertMailSender::SendMailMessage(const QString& subject, const QString& text, const QString& to, const QString& cc,
                                     const QString& attachment)
{
    const email::Account a = email::Account::fromRecord(m_account->data());
    const std::u16string from = a.MailFrom.toStdU16String(), to16 = to.toStdU16String(), cc16 = cc.toStdU16String(),
                         subject16 = subject.toStdU16String(), text16 = text.toStdU16String();
    int result = 0;
    int message = INVALID_MESSAGE;
    int client = INVALID_CLIENT;
    TV_HGLOBAL block = nullptr;
    uint32_t size = 0;
    std::vector<char16_t> recipients;
    char16_t sender[256] = {};  // stays empty when the address does not parse
    do {
        message = MimeComposeMessageW(w(from), w(to16), w(cc16), w(subject16), w(text16), nullptr, MIME_CHARSET_UTF8,
                                      MIME_ENCODING_8BIT);
        if (message == INVALID_MESSAGE) {
            mimeError();
            result = -2;
            break;
        }
        if (!attachment.isEmpty()) {
            const std::u16string path = attachment.toStdU16String();
            if (!MimeAttachFileW(message, w(path), MIME_ATTACH_BASE64)) {
                mimeError();
                result = -2;
                break;
            }
        }
        if (!MimeExportMessageExW(message, MIME_EXPORT_HGLOBAL, 0, &block, &size)) {
            ShowSystemError(int(MimeGetLastError()), QStringLiteral("Attachment File Failed !"));
            result = -3;
            break;
        }
        MimeParseAddressW(w(from), nullptr, sender, 256);
        sender[255] = 0;
        const int needed = MimeGetAllRecipientsW(message, nullptr, nullptr, 0);
        if (needed > 0) {
            try {
                recipients.assign(size_t(needed) + 1, 0);
            } catch (const std::bad_alloc&) {
                platform::AfxMessageBox(QStringLiteral("Memory Full !"),
                                        platform::MB_OK | platform::MB_ICONINFORMATION);
                result = -5;
                break;
            }
            MimeGetAllRecipientsW(message, nullptr, recipients.data(), needed);
        }
        const std::u16string host = a.HostName.toStdU16String();
        client = SmtpConnectW(w(host), a.nHostPort, 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
        // A server that offers STARTTLS is spoken to over TLS, its certificate checked against
        // the system's store (a site with an authority of its own installs it there), so the
        // account's password never crosses in clear; only after its hello has anything gone.
        // A server that offers none is spoken to in clear, as before.
        uint32_t offered = 0;
        if (client != INVALID_CLIENT && SmtpGetExtendedOptions(client, &offered) && (offered & SMTP_EXTOPT_STARTTLS)) {
            SmtpDisconnect(client);
            client =
                SmtpConnectW(w(host), a.nHostPort, 20, SMTP_OPTION_EXTENDED | SMTP_OPTION_SECURE, nullptr, nullptr);
        }
        if (client == INVALID_CLIENT) {
            if (SmtpGetLastError() == TV_ERROR_SECURITY_CERTIFICATE)
                certificateError(a.HostName);
            else
                smtpError();
            result = -6;
            break;
        }
        if (a.bAuth) {
            uint32_t options = 0;
            if (!SmtpGetExtendedOptions(client, &options)) {
                smtpError();
                result = -7;
                break;
            }
            if (!(options & SMTP_EXTOPT_AUTHLOGIN)) {
                smtpError();
                result = -8;
                break;
            }
            const std::u16string user = a.UserName.toStdU16String(), password = a.Password.toStdU16String();
            if (SmtpAuthenticateW(client, SMTP_AUTH_LOGIN, w(user), w(password)) == -1) {
                smtpError();
                result = -9;
                break;
            }
        }
        if (SmtpRegisterEvent(client, SMTP_EVENT_PROGRESS, &AlertMailSender::OnMailProgress,
                              reinterpret_cast<uintptr_t>(this)) == -1) {
            smtpError();
            result = -13;
            break;
        }
        if (SmtpSendMessageW(client, sender, recipients.empty() ? nullptr : recipients.data(), block, size,
                             SMTP_MESSAGE_HGLOBAL) == -1) {
            if (SmtpGetLastError() == TV_ERROR_NO_VALID_RECIPIENTS)
                platform::AfxMessageBox(QStringLiteral("eMail Receiver Error !"),
                                        platform::MB_OK | platform::MB_ICONWARNING);
            else
                smtpError();
            result = -15;
            break;
        }
    } while (false);
    if (block)
        TvGlobalFree(block);
    if (client != INVALID_CLIENT)
        SmtpDisconnect(client);
    if (message != INVALID_MESSAGE)
        MimeDeleteMessage(message);
    return result;
}
