// Commands and message transfer: the hello with STARTTLS, free commands, EXPN and VRFY, the mail
// transaction, message data through the filter, the message sources and the one-call send.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Errors.h"
#include "MimeAddress.h"
#include "MimeClipboard.h"
#include "Names.h"
#include "SmtpInternal.h"
#include "SocketLayer.h"
#include "Text.h"
#include "TovrinMemory.h"
#include "TovrinWindow.h"

namespace smtp {

namespace {

// Used twice: as the size of the source pieces in AppendMessage and as the limit given to the
// filter for one chunk in WriteData.
constexpr size_t kPiece = 8192;

// The hello argument: the local name, an IPv4 literal in brackets, or the socket's own address
// by name or as an address literal.
bool helloArgument(const Client& c, std::string& arg)
{
    in_addr v4{};
    if (!c.localName.empty()) {
        // The parse only tests whether the name is an IPv4 literal; v4 itself is not used
        // afterwards. SMTP wants address literals in brackets and names without them.
        if (inet_pton(AF_INET, c.localName.c_str(), &v4) == 1)
            arg = "[" + c.localName + "]";
        else
            arg = c.localName;
        return true;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // This is the only way the function fails, and the caller then reports the socket error.
    if (tv::sock::GetSockName(c.fd.load(), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        // An IPv4 peer reached through an IPv6 socket shows up as a mapped address. It is turned
        // into plain IPv4 below so that it gets the name lookup and the bracket form of IPv4.
        if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
            arg = std::string("[IPv6:") + text + "]";
            return true;
        }
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        // The last four of the sixteen bytes hold the IPv4 address. They go through a4 first
        // because a6 points into ss, which the next copy overwrites.
        std::memcpy(&a4.sin_addr, &a6->sin6_addr.s6_addr[12], 4);
        std::memcpy(&ss, &a4, sizeof a4);
        len = sizeof a4;
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the lookup fail when there is no name, where it would otherwise return the
    // digits as text without the brackets. A name that CheckHostName refuses falls through to the
    // literal as well.
    if (getnameinfo(reinterpret_cast<sockaddr*>(a4), sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NAMEREQD) ==
            0 &&
        tv::CheckHostName(host)) {
        arg = host;
        return true;
    }
    inet_ntop(AF_INET, &a4->sin_addr, text, sizeof text);
    arg = std::string("[") + text + "]";
    return true;
}

// Gives window procedures a turn between pieces, so that progress can be shown and a cancel can
// come in. Connections without a window skip it.
void dispatchWindowMessages(const Client& c)
{
    if (c.notifyWnd || c.eventWnd) {
        TvPumpMessages(0);
        sched_yield();
    }
}

// Ends a cancelled transfer. The error is set after Reset so that an event handler sees it, and
// again after the event because a handler may call functions that change it.
void canceledData(const ClientPtr& c)
{
    c->inWrite = false;
    Reset(c);
    SetError(TV_ERROR_OPERATION_CANCELED);
    RaiseEvent(c, SMTP_EVENT_CANCEL, TV_ERROR_OPERATION_CANCELED);
    SetError(TV_ERROR_OPERATION_CANCELED);
}

bool readFile(const char* name, std::string& out)
{
    if (!name || !*name) {
        SetError(TV_ERROR_INVALID_FILE_NAME);
        return false;
    }
    // Looking at the file before opening it lets a missing file, a wrong type and a refused open
    // each report their own error.
    struct stat st {};
    if (::stat(name, &st) != 0) {
        SetError(TV_ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Only regular files have a size that can be relied on here; opening a FIFO could also block
    // until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        SetError(TV_ERROR_INVALID_FILE_TYPE);
        return false;
    }
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(TV_ERROR_ACCESS_DENIED);
        return false;
    }
    // The size from stat fixes how much is read. Bytes added to the file later are left out, and a
    // file that has shrunk gives a short count, which becomes a read failure below. An empty file
    // succeeds with an empty string.
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != out.size()) {
        SetError(TV_ERROR_FILE_READ_FAILED);
        return false;
    }
    return true;
}

std::string fromUtf16(const void* p, size_t bytes)
{
    const auto* w = static_cast<const char16_t*>(p);
    // A byte count of 0 means up to the terminating zero; an odd count loses its last byte, so 7
    // bytes give 3 units.
    size_t units = bytes ? bytes / 2 : tv::Utf16Length(w);
    return tv::Utf16ToUtf8(std::u16string_view(w, units));
}

}  // namespace

// Brings any message source into one byte string owned by the caller. The two width flags are
// separate because SmtpSendMessageW has a wide file name but takes its memory text as bytes, while
// SmtpAppendMessageW has both wide. A wide text is converted to UTF-8.
bool CopySource(const void* message, uint32_t size, uint32_t options, bool wide, bool fileNameWide, std::string& out)
{
    out.clear();
    // The source is a number in the low 16 bits; the higher bits are ignored here, and an unknown
    // number is an invalid parameter.
    switch (options & 0xFFFF) {
    case SMTP_MESSAGE_DEFAULT:
    case SMTP_MESSAGE_MEMORY:
        if (!message) {
            SetError(TV_ERROR_INVALID_PARAMETER);
            return false;
        }
        if (wide)
            out = fromUtf16(message, size);
        else
            out.assign(static_cast<const char*>(message), size ? size : std::strlen(static_cast<const char*>(message)));
        return true;
    case SMTP_MESSAGE_FILE:
        if (fileNameWide) {
            tv::Utf8Arg name(static_cast<const char16_t*>(message));
            return readFile(name, out);
        }
        return readFile(static_cast<const char*>(message), out);
    case SMTP_MESSAGE_CLIPBOARD:
        // An unreadable clipboard and one without text are reported as different errors, so an
        // empty result never counts as success for this source.
        if (!mime::clipboard::readText(out)) {
            SetError(TV_ERROR_CLIPBOARD_UNAVAILABLE);
            return false;
        }
        if (out.empty()) {
            SetError(TV_ERROR_CLIPBOARD_EMPTY);
            return false;
        }
        return true;
    case SMTP_MESSAGE_HGLOBAL: {
        auto block = static_cast<TV_HGLOBAL>(const_cast<void*>(message));
        if (!TvGlobalIsValid(block)) {
            SetError(TV_ERROR_INVALID_PARAMETER);
            return false;
        }
        size_t blockSize = TvGlobalSize(block);
        const char* data = static_cast<const char*>(TvGlobalLock(block));
        // A size larger than the block is cut to the block. With size 0 the scan ends at the first
        // zero byte or at the end of the block, so a missing terminator cannot lead it outside.
        size_t n = size ? std::min<size_t>(size, blockSize) : 0;
        if (!size)
            while (n < blockSize && data[n])
                ++n;
        if (wide)
            out = fromUtf16(data, n & ~size_t(1));
        else
            out.assign(data, n);
        // The text has been copied into out by now, so the block can be unlocked and stays with
        // the caller.
        TvGlobalUnlock(block);
        return true;
    }
    default: SetError(TV_ERROR_INVALID_PARAMETER); return false;
    }
}

// Introduces the client and finds out what the server offers. The usual path is EHLO, then with
// explicit TLS the STARTTLS exchange and a second EHLO; without TLS a refused EHLO falls back to
// HELO. The return value is the reply code of the last hello, or -1.
int SendHello(const ClientPtr& c)
{
    if (Expired(*c))
        return -1;
    if (c->options.load() & SMTP_OPTION_EXTENDED)
        c->extended = true;
    std::string arg;
    if (!helloArgument(*c, arg)) {
        tv::SetSocketErrorAsLast();
        return -1;
    }
    // TLS asked for and not yet running: the hello must end in STARTTLS, or the opening fails
    // (a server, or a man in the middle, that does not offer it never gets the session in clear).
    const bool explicitTls = c->tlsWanted && !c->tlsActive;
    // Every way of not getting STARTTLS ends here with the same error.
    auto noTls = [&]() {
        SetError(TV_ERROR_OPTION_NOT_SUPPORTED);
        return -1;
    };
    // HELO brings no list of extensions, so STARTTLS could not be discovered through it.
    if (!c->extended)
        return explicitTls ? noTls() : Command(c, "HELO", arg);
    int code = Command(c, "EHLO", arg);
    if (is2xx(code)) {
        c->extOptions = ParseEhloLines(c->replyLines);
        if (explicitTls && !(c->extOptions & SMTP_EXTOPT_STARTTLS))
            return noTls();
        if (explicitTls) {
            int r = Command(c, "STARTTLS", {});
            if (r < 0)
                return -1;
            if (!is2xx(r)) {
                SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
                return -1;
            }
            if (!c->input.empty()) {
                // Plaintext that came with the go-ahead must never be read as if it were protected.
                SetError(TV_ERROR_INVALID_SERVER_RESPONSE);
                return -1;
            }
            // From here the dialogue is encrypted. A failure ends the hello and never carries on
            // in clear.
            if (!StartTls(c))
                return -1;
            // The hello is repeated because STARTTLS puts the session back to its start.
            code = Command(c, "EHLO", arg);
            if (code < 0) {
                SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
                return -1;
            }
            // Replaces the list learned in clear; a server may well offer other extensions under
            // TLS, such as AUTH.
            c->extOptions = ParseEhloLines(c->replyLines);
        }
        return code;
    }
    // The fallback to HELO is for a server that answered and refused. After silence or a closed
    // link there is nobody to send it to.
    if (c->timedOut || c->fd.load() < 0)
        return -1;
    if (explicitTls)
        return noTls();  // no EHLO, no STARTTLS
    // Clearing the option as well as the flag matters: otherwise the next hello would switch the
    // extended mode on again at its start.
    c->options &= ~SMTP_OPTION_EXTENDED;
    c->extended = false;
    c->extOptions = 0;
    // Clears what the refused EHLO may have left. Its reply code is ignored, and only a time-out
    // stops the fallback.
    Command(c, "RSET", {});
    if (c->timedOut)
        return -1;
    return Command(c, "HELO", arg);
}

// Starts a mail transaction and must come before AddRecipient, WriteData and CloseMessage, which
// test transactionOpen. A null or empty sender, or "<>", leaves the address empty and gives
// "FROM:<>", the null return path used for bounces.
int CreateMessage(const ClientPtr& c, const char* sender, uint32_t size)
{
    if (Expired(*c))
        return -1;
    c->accepted = 0;
    c->bytesTotal = 0;
    c->bytesCopied = 0;
    std::string bare;
    if (sender && *sender && std::strcmp(sender, "<>") != 0) {
        // A line break in the sender would end the MAIL line early and turn the rest into a
        // command of its own.
        if (HasLineBreak(sender)) {
            SetError(TV_ERROR_INVALID_PARAMETER);
            return -1;
        }
        // The parser returns zero for success and otherwise an error code that is passed on. The
        // test after it then limits the bare address to 120 bytes.
        if (uint32_t err = mime::addr::parse(sender, nullptr, 128, bare)) {
            SetError(err);
            return -1;
        }
        if (bare.size() >= 121) {
            SetError(TV_ERROR_INVALID_PARAMETER);
            return -1;
        }
    }
    // Drops a transaction left over from an earlier message. The reply is not looked at, because
    // the MAIL command that follows shows whether the server goes along.
    Command(c, "RSET", {});
    c->transactionOpen = false;
    // A DATA failure remembered from the last message must not block this one.
    c->dataFailure = 0;
    std::string param = "FROM:<" + bare + ">";
    if (c->extended) {
        // A size of 0 is taken as unknown and sends no SIZE. With both extensions, a size of 5000
        // and the headers option, the null sender gives "FROM:<> SIZE=5000 RET=HDRS"; if both RET
        // bits are set, FULL wins.
        if ((c->extOptions & SMTP_EXTOPT_SIZE) && size)
            param += " SIZE=" + std::to_string(size);
        if (c->extOptions & SMTP_EXTOPT_DSN) {
            if (c->delivery & SMTP_RETURN_MESSAGE)
                param += " RET=FULL";
            else if (c->delivery & SMTP_RETURN_HEADERS)
                param += " RET=HDRS";
        }
    }
    int code = Command(c, "MAIL", param);
    if (is2xx(code)) {
        c->transactionOpen = true;
        c->startTick = Tick();
        // A zero end marks the transfer as still running, so FillTransferStatus measures up to the
        // present moment.
        c->endTick = 0;
    }
    return code;
}

// Sends one RCPT for each address in the list. One accepted address is enough for success, and the
// code of the last accepted one is returned. May be called repeatedly; c->accepted adds up over
// the calls until CreateMessage clears it.
int AddRecipient(const ClientPtr& c, const char* list)
{
    if (Expired(*c))
        return -1;
    if (!list || !*list || HasLineBreak(list)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!c->transactionOpen) {
        SetError(TV_ERROR_NO_RETURN_ADDRESS);
        return -1;
    }
    int last = -1;
    int accepted = 0;
    for (const std::string& piece : SplitRecipients(list)) {
        std::string bare;
        // A piece that cannot be parsed or holds no address is passed over without stopping the
        // list; if nothing else is accepted, the error below reports it.
        if (mime::addr::parse(piece, nullptr, 128, bare) != 0 || bare.empty())
            continue;
        std::string param = "TO:<" + bare + ">";
        if (c->extended && (c->extOptions & SMTP_EXTOPT_DSN)) {
            std::string notify;
            // Only the low four bits concern NOTIFY. NEVER must stand alone; the others are joined
            // in fixed order, so success with delay gives "NOTIFY=SUCCESS,DELAY".
            uint32_t d = c->delivery & 0x0F;
            if (d == SMTP_NOTIFY_NEVER) {
                notify = "NEVER";
            } else {
                for (auto [bit, word] :
                     {std::pair{SMTP_NOTIFY_SUCCESS, "SUCCESS"}, std::pair{SMTP_NOTIFY_FAILURE, "FAILURE"},
                      std::pair{SMTP_NOTIFY_DELAY, "DELAY"}})
                    if (d & bit) {
                        if (!notify.empty())
                            notify += ',';
                        notify += word;
                    }
            }
            // With no notify bit set both parameters are left out and the server's default
            // applies. Xtext is the escaping that the DSN extension requires for ORCPT.
            if (!notify.empty())
                param += " NOTIFY=" + notify + " ORCPT=rfc822;" + Xtext(bare);
        }
        int code = Command(c, "RCPT", param);
        if (is2xx(code)) {
            ++accepted;
            ++c->accepted;
            last = code;
        }
        // A refused recipient does not stop the list; a link that gave no answer (reset, closed,
        // cancelled) does, with its own error rather than a refusal.
        if (code < 0 && (c->timedOut || c->fd.load() < 0 || !IsReplyError(tv::GetLastError())))
            return -1;
    }
    if (accepted > 0) {
        // Wipes an error left by a refused or unreadable address, since the call as a whole
        // succeeded.
        SetError(0);
        return last;
    }
    SetError(TV_ERROR_NO_VALID_RECIPIENTS);
    return -1;
}

// Sends DATA when the first bytes are due, or from CloseMessage for a message without any. A
// failure is kept in dataFailure, so further pieces fail with the same error and do not send DATA
// again.
static bool openData(const ClientPtr& c)
{
    if (c->dataFailure) {
        SetError(c->dataFailure);
        return false;
    }
    const int before = c->lastCode;
    // Planting -1 shows afterwards whether a reply came at all; without one, the previous code is
    // put back.
    c->lastCode = -1;
    int code = Command(c, "DATA", {});
    const bool answered = c->lastCode != -1;  // a reply came, whatever its code
    if (!answered)
        c->lastCode = before;
    if (code < 300 || code > 399) {
        // A reply other than 3xx is an unexpected one; a connection that broke or went silent
        // keeps its own error.
        if (answered)
            SetError(TV_ERROR_UNEXPECTED_SERVER_RESPONSE);
        // The fallback keeps the stored value from being zero, which would read as no failure.
        c->dataFailure = tv::GetLastError() ? tv::GetLastError() : TV_ERROR_UNEXPECTED_SERVER_RESPONSE;
        return false;
    }
    c->inData = true;
    // The filter carries state from piece to piece, so it must start afresh with every message.
    c->filter.reset();
    return true;
}

// Passes one piece of message data through the filter and sends it. Needs an open transaction with
// at least one accepted recipient. The result counts the bytes sent after filtering, so it can
// differ from length; -1 means failure.
int WriteData(const ClientPtr& c, const void* data, size_t length, bool moreFollows)
{
    if (Expired(*c))
        return -1;
    if (!data || length < 1) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (c->fd.load() < 0) {
        SetError(TV_ERROR_CONNECTION_CLOSED);
        return -1;
    }
    if (!c->transactionOpen) {
        SetError(TV_ERROR_NO_RETURN_ADDRESS);
        return -1;
    }
    if (c->accepted == 0) {
        SetError(TV_ERROR_NO_VALID_RECIPIENTS);
        return -1;
    }
    if (!c->inData && !openData(c))
        return -1;
    const char* in = static_cast<const char*>(data);
    size_t pos = 0;
    size_t total = 0;
    std::string chunk;
    chunk.reserve(kPiece + 2);
    while (pos < length) {
        TaskCheckpoint();
        chunk.clear();
        // The filter returns how many input bytes it took, while the chunk gets its output. The
        // position therefore advances by the input count and total by the chunk size.
        pos += c->filter.filter(in + pos, length - pos, chunk, kPiece);
        c->inWrite = true;
        if (c->cancel.load()) {
            canceledData(c);
            return -1;
        }
        // The send waits for room itself (with the connection's time-out and the cancel), so a
        // socket with room costs no extra wait.
        c->status = SMTP_STATUS_WRITE;
        // Stays true until the last chunk of the last piece, so the sending layer knows that more
        // data is on its way.
        c->sendMore = moreFollows || pos < length;
        bool sent = SendRaw(c, chunk.data(), chunk.size());
        c->sendMore = false;
        c->status = SMTP_STATUS_IDLE;
        if (!sent) {
            // A cancel can arrive while SendRaw is waiting. Asking again here reports it as a
            // cancel and not as a failed send.
            if (c->cancel.load()) {
                canceledData(c);
                return -1;
            }
            c->inWrite = false;
            // After a broken send the data phase counts as over. With dataFailure set below, the
            // next write fails in openData and adds nothing to a half-sent message.
            c->inData = false;
            if (tv::GetLastError() == TV_ERROR_OPERATION_TIMEOUT)
                c->timedOut = true;
            c->dataFailure = tv::GetLastError() ? tv::GetLastError() : TV_ERROR_CONNECTION_CLOSED;
            return -1;
        }
        c->inWrite = false;
        total += chunk.size();
    }
    return int(total);
}

// Ends the message and returns the server's verdict on it. If nothing was written, DATA is opened
// here first, so an empty message can still be sent.
int CloseMessage(const ClientPtr& c)
{
    if (Expired(*c))
        return -1;
    if (!c->inData) {
        if (!c->transactionOpen) {
            SetError(TV_ERROR_NO_RETURN_ADDRESS);
            return -1;
        }
        if (c->accepted == 0) {
            SetError(TV_ERROR_NO_VALID_RECIPIENTS);
            return -1;
        }
        if (!openData(c))
            return -1;
    }
    TaskCheckpoint();
    std::string_view end = c->filter.finish();
    // Both flags fall before the end marker is sent: whatever happens next, this message is
    // finished and another needs CreateMessage.
    c->inData = false;
    c->transactionOpen = false;
    if (!SendRaw(c, end.data(), end.size()))
        return -1;
    c->replyPending = true;
    // Stops the clock before the wait for the reply, so that the server's processing time does not
    // lower the reported speed.
    c->endTick = Tick();
    return ReadReply(c);
}

// Sends a whole text in pieces, with an event and a chance to cancel after each. Returns 0 or -1,
// not a byte count, and leaves the message open, so several calls can build one message.
int AppendMessage(const ClientPtr& c, const std::string& bytes)
{
    if (Expired(*c))
        return -1;
    // With a notification window, socket notes are held back during the loop and armed again
    // afterwards. The loop leaves by break and not by return so that this always happens.
    bool hold = c->notifyWnd != nullptr;
    if (hold)
        c->notesStopped = true;
    // Added and not assigned, as earlier appends to the same message count too; CreateMessage sets
    // it to zero.
    c->bytesTotal += uint32_t(bytes.size());
    int result = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        size_t n = std::min(kPiece, bytes.size() - pos);
        // 20000 bytes go as 8192, 8192 and 3616. Only the last call has pos + n equal to the size
        // and so says that nothing follows.
        if (WriteData(c, bytes.data() + pos, n, pos + n < bytes.size()) < 0) {
            result = -1;
            break;
        }
        dispatchWindowMessages(*c);
        // The messages just dispatched may have led to a cancel, which is caught here before the
        // piece is counted.
        if (c->cancel.load()) {
            canceledData(c);
            result = -1;
            break;
        }
        // Counts source bytes, not filtered ones, so that it can be compared with bytesTotal.
        c->bytesCopied += uint32_t(n);
        RaiseEvent(c, SMTP_EVENT_PROGRESS, 0);
    }
    if (hold) {
        c->notesStopped = false;
        Rearm(*c, kNoteRead | kNoteClose);
    }
    if (result == 0)
        SetError(0);
    return result;
}

// Runs the four steps of a transaction in the order that each one's checks demand. A negative
// result stops the sequence only together with a recorded error. The size of the text is passed on
// for the SIZE parameter.
int SendMessage(const ClientPtr& c, const char* sender, const char* recipients, const std::string& bytes)
{
    if (CreateMessage(c, sender, uint32_t(bytes.size())) < 0 && tv::GetLastError())
        return -1;
    if (AddRecipient(c, recipients) < 0 && tv::GetLastError())
        return -1;
    if (AppendMessage(c, bytes) < 0 && tv::GetLastError())
        return -1;
    if (CloseMessage(c) < 0 && tv::GetLastError())
        return -1;
    SetError(0);
    return 0;
}

void FillTransferStatus(const Client& c, SMTPTRANSFERSTATUS& s)
{
    std::memset(&s, 0, sizeof s);
    // The counters are read once into locals, so the figures below are all worked out from the
    // same pair even while a transfer is running.
    uint32_t total = c.bytesTotal.load(), copied = c.bytesCopied.load();
    // Taking the larger value keeps the subtraction for the estimate from wrapping below zero.
    s.dwBytesTotal = std::max(total, copied);
    s.dwBytesCopied = copied;
    uint32_t start = c.startTick.load();
    if (!start)
        return;
    uint32_t end = c.endTick.load();
    // Unsigned subtraction stays right if the tick counter wraps once. From tick 1000 to 5000 is 4
    // seconds; 8000 of 20000 bytes copied then give 2000 per second and an estimate of 6 seconds.
    s.dwTimeElapsed = ((end ? end : Tick()) - start) / 1000;
    // In the first second the speed and the estimate stay zero, which also avoids a division by
    // zero. Later, 3600 stands in when nothing was copied or the speed rounds down to zero.
    if (s.dwTimeElapsed) {
        s.dwBytesPerSecond = copied / s.dwTimeElapsed;
        s.dwTimeEstimated = copied && s.dwBytesPerSecond ? (s.dwBytesTotal - copied) / s.dwBytesPerSecond : 3600;
    }
}

}  // namespace smtp

using namespace smtp;

namespace {

// Shared by EXPN and VRFY in both widths. The caller's buffer test comes in as bufferOk so that a
// bad handle or an expired client is reported before a bad buffer.
int expandOrVerify(int hClient, const char* command, const char* address, std::string& result, bool& bufferOk)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    if (Expired(*c))
        return -1;
    if (!bufferOk || !address) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::string bare;
    if (HasLineBreak(address)) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (uint32_t err = mime::addr::parse(address, nullptr, 128, bare)) {
        SetError(err);
        return -1;
    }
    int code = Command(c, command, bare);
    if (is2xx(code)) {
        size_t lt = c->replyText.find('<');
        // Without an angle bracket there is no mailbox to extract. The positive reply code is
        // still returned, with an error set and the result left empty.
        if (lt == std::string::npos) {
            SetError(TV_ERROR_FEATURE_NOT_SUPPORTED);
            return code;
        }
        // For the text "Ann <ann>" lt is 4 and gt is 8, so 3 characters from position 5 are taken.
        // If the closing bracket is missing, the rest of the text is used.
        size_t gt = c->replyText.find('>', lt + 1);
        result = c->replyText.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
    }
    return code;
}

int expandA(int hClient, const char* command, const char* address, char* buffer, int size)
{
    // The buffer is emptied first so that it holds a valid string on every failure. A longer
    // result is cut to size - 1 characters plus the zero, without an error.
    bool ok = buffer && size >= 1;
    if (ok)
        buffer[0] = 0;
    std::string result;
    int code = expandOrVerify(hClient, command, address, result, ok);
    if (ok && !result.empty()) {
        size_t n = std::min(result.size(), size_t(size - 1));
        std::memcpy(buffer, result.data(), n);
        buffer[n] = 0;
    }
    return code;
}

int expandW(int hClient, const char* command, const char16_t* address, char16_t* buffer, int size)
{
    bool ok = buffer && size >= 1;
    if (ok)
        buffer[0] = 0;
    tv::Utf8Arg a(address);
    std::string result;
    // The conversion a must outlive this call, which works on UTF-8 only; the result is turned
    // back into UTF-16 afterwards.
    int code = expandOrVerify(hClient, command, a, result, ok);
    if (ok && !result.empty())
        tv::CopyToUtf16(result, buffer, size);
    return code;
}

}  // namespace

extern "C" {

SMTPAPI int SmtpCommandA(int hClient, const char* lpszCommand, const char* lpszParam)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    if (!lpszCommand) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // A missing parameter is allowed and becomes an empty one, while a missing command is refused
    // above.
    return Command(c, lpszCommand, lpszParam ? lpszParam : "");
}

SMTPAPI int SmtpCommandW(int hClient, const char16_t* lpszCommand, const char16_t* lpszParam)
{
    tv::Utf8Arg command(lpszCommand), param(lpszParam);
    return SmtpCommandA(hClient, command, param);
}

SMTPAPI int SmtpGetExtendedOptions(int hClient, uint32_t* lpdwOptions)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return 0;
    // Zeroed before the test, so the caller finds 0 on this failure too. A null pointer is
    // accepted, and the call then only tells whether the extended mode is on.
    if (lpdwOptions)
        *lpdwOptions = 0;
    if (!c->extended) {
        SetError(TV_ERROR_OPTION_NOT_SUPPORTED);
        return 0;
    }
    if (lpdwOptions)
        *lpdwOptions = c->extOptions;
    return 1;
}

SMTPAPI int SmtpGetDeliveryOptions(int hClient, uint32_t* lpdwOptions)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return 0;
    if (lpdwOptions)
        *lpdwOptions = 0;
    if (!c->extended) {
        SetError(TV_ERROR_OPTION_NOT_SUPPORTED);
        return 0;
    }
    if (lpdwOptions)
        *lpdwOptions = c->delivery;
    return 1;
}

SMTPAPI int SmtpSetDeliveryOptions(int hClient, uint32_t dwOptions)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return 0;
    // Delivery options need the server's DSN extension, so they can only be set after a hello that
    // announced it.
    if (!c->extended || !(c->extOptions & SMTP_EXTOPT_DSN)) {
        SetError(TV_ERROR_OPTION_NOT_SUPPORTED);
        return 0;
    }
    // NEVER excludes every other bit, the RET ones included, which is why AddRecipient can compare
    // for equality.
    if ((dwOptions & SMTP_NOTIFY_NEVER) && (dwOptions & ~SMTP_NOTIFY_NEVER)) {
        SetError(TV_ERROR_INVALID_OPTION);
        return 0;
    }
    // Nothing is sent now: the RET bits take effect with the next MAIL and the notify bits with
    // the next RCPT.
    c->delivery = dwOptions;
    return 1;
}

SMTPAPI int SmtpExpandAddressA(int hClient, const char* lpszAddress, char* lpszBuffer, int cbBuffer)
{
    return expandA(hClient, "EXPN", lpszAddress, lpszBuffer, cbBuffer);
}
SMTPAPI int SmtpExpandAddressW(int hClient, const char16_t* lpszAddress, char16_t* lpszBuffer, int cbBuffer)
{
    return expandW(hClient, "EXPN", lpszAddress, lpszBuffer, cbBuffer);
}
SMTPAPI int SmtpVerifyAddressA(int hClient, const char* lpszAddress, char* lpszBuffer, int cbBuffer)
{
    return expandA(hClient, "VRFY", lpszAddress, lpszBuffer, cbBuffer);
}
SMTPAPI int SmtpVerifyAddressW(int hClient, const char16_t* lpszAddress, char16_t* lpszBuffer, int cbBuffer)
{
    return expandW(hClient, "VRFY", lpszAddress, lpszBuffer, cbBuffer);
}

SMTPAPI int SmtpCreateMessageA(int hClient, const char* lpszSender, uint32_t dwMessageSize, uint32_t)
{
    ClientPtr c = LookupClient(hClient);
    return c ? CreateMessage(c, lpszSender, dwMessageSize) : -1;
}

SMTPAPI int SmtpCreateMessageW(int hClient, const char16_t* lpszSender, uint32_t dwMessageSize, uint32_t dwReserved)
{
    tv::Utf8Arg sender(lpszSender);
    return SmtpCreateMessageA(hClient, sender, dwMessageSize, dwReserved);
}

SMTPAPI int SmtpAddRecipientA(int hClient, const char* lpszAddress)
{
    ClientPtr c = LookupClient(hClient);
    return c ? AddRecipient(c, lpszAddress) : -1;
}

SMTPAPI int SmtpAddRecipientW(int hClient, const char16_t* lpszAddress)
{
    tv::Utf8Arg address(lpszAddress);
    return SmtpAddRecipientA(hClient, address);
}

SMTPAPI int SmtpWrite(int hClient, const void* lpBuffer, int cbBuffer)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    // Tested while still signed, because a negative count would become a huge size_t in the call
    // below.
    if (cbBuffer < 1) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return WriteData(c, lpBuffer, size_t(cbBuffer));
}

SMTPAPI int SmtpCloseMessage(int hClient)
{
    ClientPtr c = LookupClient(hClient);
    return c ? CloseMessage(c) : -1;
}

SMTPAPI int SmtpAppendMessageA(int hClient, const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    std::string bytes;
    // The source is read completely before anything is sent, so a missing file or empty clipboard
    // leaves the transaction untouched.
    if (!CopySource(lpvMessage, dwMessageSize, dwOptions, false, false, bytes))
        return -1;
    return AppendMessage(c, bytes);
}

SMTPAPI int SmtpAppendMessageW(int hClient, const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    std::string bytes;
    // Here both the text and the file name are UTF-16, and dwMessageSize still counts bytes.
    if (!CopySource(lpvMessage, dwMessageSize, dwOptions, true, true, bytes))
        return -1;
    return AppendMessage(c, bytes);
}

static int sendMessage(int hClient, const char* sender, const char* recipients, const void* message, uint32_t size,
                       uint32_t options, bool fileNameWide)
{
    ClientPtr c = LookupClient(hClient);
    if (!c)
        return -1;
    std::string bytes;
    // The text is taken as bytes even for the W call, where only the file name is wide.
    if (!CopySource(message, size, options, false, fileNameWide, bytes))
        return -1;
    // Stops an empty file before MAIL is sent. Empty text from memory or a block is let through.
    if ((options & 0xFFFF) == SMTP_MESSAGE_FILE && bytes.empty()) {
        SetError(TV_ERROR_FILE_EMPTY);
        return -1;
    }
    return SendMessage(c, sender, recipients, bytes);
}

SMTPAPI int SmtpSendMessageA(int hClient, const char* lpszSender, const char* lpszRecipient, const void* lpvMessage,
                             uint32_t dwMessageSize, uint32_t dwOptions)
{
    return sendMessage(hClient, lpszSender, lpszRecipient, lpvMessage, dwMessageSize, dwOptions, false);
}

SMTPAPI int SmtpSendMessageW(int hClient, const char16_t* lpszSender, const char16_t* lpszRecipient,
                             const void* lpvMessage, uint32_t dwMessageSize, uint32_t dwOptions)
{
    tv::Utf8Arg sender(lpszSender), recipients(lpszRecipient);
    return sendMessage(hClient, sender, recipients, lpvMessage, dwMessageSize, dwOptions, true);
}

SMTPAPI int SmtpGetTransferStatus(int hClient, LPSMTPTRANSFERSTATUS lpStatus)
{
    // Uses the lookup for any thread so that another thread can poll the progress while the
    // sending one is busy.
    ClientPtr c = LookupClientAnyThread(hClient);
    if (!c)
        return -1;
    if (!lpStatus) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    FillTransferStatus(*c, *lpStatus);
    return 0;
}

SMTPAPI int SmtpGetCurrentDateA(char* lpszDate, int cbMaxDate)
{
    if (!lpszDate || cbMaxDate < 1) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::string date = CurrentDate();
    // One place is kept for the zero, so a buffer of size 1 receives just that and the result is
    // 0. The returned length leaves out the terminator.
    size_t n = std::min(date.size(), size_t(cbMaxDate - 1));
    std::memcpy(lpszDate, date.data(), n);
    lpszDate[n] = 0;
    return int(n);
}

SMTPAPI int SmtpGetCurrentDateW(char16_t* lpszDate, int cbMaxDate)
{
    if (!lpszDate || cbMaxDate < 1) {
        SetError(TV_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return tv::CopyToUtf16(CurrentDate(), lpszDate, cbMaxDate);
}

}  // extern "C"
