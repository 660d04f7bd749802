// Sign-in with AUTH: LOGIN, PLAIN, XOAUTH2 and OAUTHBEARER; the accepted credentials are kept for
// the reconnect.
#include "Errors.h"
#include "SmtpInternal.h"
#include "Text.h"
#include "Trace.h"

namespace smtp {

namespace {

// Accepts the whole 3xx class, which the LOGIN dialogue uses between its lines; the one-step
// methods look for 334 alone.
bool is3xx(int code) { return code >= 300 && code <= 399; }

// A server that answers a one-step AUTH with a challenge (an OAuth error report) gets the
// exchange closed so that the connection can go on; the final reply decides the error.
int closeChallenge(const ClientPtr& c, std::string_view answer)
{
    // The line goes out through SendRaw with its own line end, so an empty answer becomes a bare
    // CRLF. The result is -1 whatever the server replies: being here already means that the
    // credentials were not accepted.
    std::string line(answer);
    line += "\r\n";
    if (!SendRaw(c, line.data(), line.size()))
        return -1;
    c->replyPending = true;
    int code = ReadReply(c);
    // Only a reply that arrived turns into an authentication failure; if reading failed, the error
    // already set is left in place.
    if (code >= 0)
        SetError(TV_ERROR_AUTHENTICATION_FAILED);
    return -1;
}

int oneStep(const ClientPtr& c, const char* command, const std::string& response, std::string_view closing)
{
    // Sends the mechanism and its response on one line. A 2xx code is returned as success, 334
    // goes to closeChallenge, and another non-negative code is reported as unexpected. A negative
    // code keeps the error that Command left.
    int code = Command(c, command, response);
    if (is2xx(code))
        return code;
    if (code < 0)
        return -1;
    if (code == 334)
        return closeChallenge(c, closing);
    SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
    return -1;
}

bool encode(const std::string& in, size_t room, std::string& out)
{
    out.assign(room, '\0');
    int n = EncodeBase64(in.data(), int(in.size()), out.data(), int(room));
    // A count of zero is a failure only for non-empty input. On success the string is cut from the
    // full room to the length actually written, so that no padding zeros reach the wire.
    if (n <= 0 && !in.empty()) {
        SetError(TV_ERROR_INTERNAL_FAILURE);
        return false;
    }
    out.resize(size_t(n));
    return true;
}

}  // namespace

// All local checks come before the first command, so a rejected argument leaves the SMTP dialogue
// where it was. User and password must each hold 1 to 4095 bytes.
int Authenticate(const ClientPtr& c, int method, const char* user, const char* password)
{
    if (Expired(*c))
        return -1;
    std::string u = user ? user : "", p = password ? password : "";
    if (u.empty() || u.size() >= 4096) {
        SetError(TV_ERROR_INVALID_USERNAME);
        return -1;
    }
    if (p.empty() || p.size() >= 4096) {
        SetError(TV_ERROR_INVALID_PASSWORD);
        return -1;
    }
    if (HasLineBreak(u) || HasLineBreak(p)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (c->inData) {
        SetError(TV_ERROR_ALREADY_IN_PROGRESS);
        return -1;
    }
    if (!c->extended) {
        SetError(TV_ERROR_OPTION_NOT_SUPPORTED);
        return -1;
    }
    // The table is indexed by method, so its order must follow the SMTP_AUTH_ values. The range
    // tests stand first in the condition below because their short circuit keeps a bad method from
    // indexing the table.
    static const uint32_t needed[] = {SMTP_EXTOPT_AUTHLOGIN, SMTP_EXTOPT_AUTHPLAIN, 0, SMTP_EXTOPT_XOAUTH2,
                                      SMTP_EXTOPT_BEARER};
    if (method < 0 || method > SMTP_AUTH_BEARER || method == SMTP_AUTH_CRAM_MD5 || !(c->extOptions & needed[method])) {
        SetError(TV_ERROR_INVALID_AUTHENTICATION_TYPE);
        return -1;
    }
    int code = -1;
    std::string encoded;
    switch (method) {
    case SMTP_AUTH_LOGIN: {
        // Each line is encoded into a 255-byte field: 169 bytes is the most that fits.
        if (u.size() > 169 || p.size() > 169) {
            SetError(TV_ERROR_INTERNAL_FAILURE);
            return -1;
        }
        // LOGIN takes three exchanges: the command, the user and the password. The first two must
        // be answered with 3xx and the last with 2xx.
        code = Command(c, "AUTH", "LOGIN");
        if (code < 0)
            return -1;
        if (!is3xx(code)) {
            SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
            return -1;
        }
        if (!encode(u, 255, encoded))
            return -1;
        code = Command(c, encoded, {});
        if (code < 0)
            return -1;
        if (!is3xx(code)) {
            SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
            return -1;
        }
        if (!encode(p, 255, encoded))
            return -1;
        code = Command(c, encoded, {});
        if (code < 0)
            return -1;
        if (!is2xx(code)) {
            // A further challenge after the password is ended with "*", the SMTP way of cancelling
            // an AUTH exchange, so that the next command is not taken for an answer.
            if (code == 334)
                return closeChallenge(c, "*");
            SetError(TV_ERROR_AUTHENTICATION_FAILED);
            return -1;
        }
        break;
    }
    case SMTP_AUTH_PLAIN: {
        std::string response;
        // PLAIN is an empty authorization identity, a zero, the user, a zero and the password.
        // Appending single characters keeps the zeros, which a C string literal would cut off.
        // User "ab" with password "cd" gives 6 bytes, or 8 in Base64.
        response += '\0';
        response += u;
        response += '\0';
        response += p;
        if (!encode(response, 8192, encoded))
            return -1;
        code = oneStep(c, "AUTH PLAIN", encoded, "*");
        break;
    }
    case SMTP_AUTH_XOAUTH2:
    case SMTP_AUTH_BEARER: {
        // Base64 hides nothing, so a bearer token is sent only when TLS is already running.
        if (!c->tlsActive) {
            SetError(TV_ERROR_SECURITY_NOT_INITIALIZED);
            return -1;
        }
        std::string response;
        // The "\x01" separator stands in a literal of its own because a hex escape takes every hex
        // digit after it: joined to "auth", it would swallow the "a".
        if (method == SMTP_AUTH_XOAUTH2)
            response = "user=" + u + "\x01" + "auth=Bearer " + p + "\x01\x01";
        else
            response = "n,a=" + u + ",\x01" + "host=" + c->host + "\x01" + "port=" + std::to_string(c->port) + "\x01" +
                       "auth=Bearer " + p + "\x01\x01";
        // The room is the exact Base64 length plus one: 100 bytes give 4 * 34 + 1 = 137.
        if (!encode(response, 4 * ((response.size() + 2) / 3) + 1, encoded))
            return -1;
        // The trace gets the user and the length, never the token itself.
        tv::TraceLine(method == SMTP_AUTH_XOAUTH2 ? "encoded XOAUTH2 request for %s is %d bytes"
                                                  : "encoded OAUTHBEARER request for %s is %d bytes",
                      u.c_str(), int(encoded.size()));
        code = oneStep(c, method == SMTP_AUTH_XOAUTH2 ? "AUTH XOAUTH2" : "AUTH OAUTHBEARER", encoded,
                       method == SMTP_AUTH_XOAUTH2 ? "" : "AQ==");
        break;
    }
    }
    if (code < 0)
        return -1;
    // Reached only after success, so a failed attempt leaves earlier kept credentials as they
    // were.
    c->authMethod = method;
    c->user = u;
    c->password = p;
    c->credentialsKept = true;
    SetError(0);
    return code;
}

}  // namespace smtp

using namespace smtp;

extern "C" {

SMTPAPI int SmtpAuthenticateA(int hClient, int nAuthType, const char* lpszUserName, const char* lpszPassword)
{
    ClientPtr c = LookupClient(hClient);
    return c ? Authenticate(c, nAuthType, lpszUserName, lpszPassword) : -1;
}

SMTPAPI int SmtpAuthenticateW(int hClient, int nAuthType, const char16_t* lpszUserName, const char16_t* lpszPassword)
{
    // The converted strings belong to these locals, which must live until the call has returned.
    tv::Utf8Arg user(lpszUserName), password(lpszPassword);
    return SmtpAuthenticateA(hClient, nAuthType, user, password);
}

}  // extern "C"
