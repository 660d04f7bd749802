#pragma once
// TLS on socket handles: the secure channel of net/common over the record's own I/O, so the
// record's time-out, cancel and abort apply to every handshake, read and write.
#include <cstddef>

#include "Handles.h"
#include "Io.h"

namespace net {

// Client credentials for a record that will connect out; kept in the record. False with the
// last error set.
bool AcquireClientSecurity(const RecordPtr& record, const SECURITYCREDENTIALS* credentials);

enum class SecureResult { Ok, Failed, CertificateRejected };
// The client handshake on the connected record, then the check of the server's certificate
// (skipped with INET_OPTION_TRUSTEDSITE). CertificateRejected: TV_ERROR_SECURITY_CERTIFICATE as
// the last error and the session's information kept for the thread; the caller must not use
// the connection (nothing it sends would reach the server it asked for).
SecureResult ClientHandshake(const RecordPtr& record);

// Server credentials from the store or PKCS#12 file the credentials name and the server
// handshake on an accepted record. False with the last error set.
bool StartServerSecurity(const RecordPtr& record, const SECURITYCREDENTIALS* credentials);

// Decrypted bytes (> 0), 0 once the peer has closed, -1 with the last error set. Without wait
// (event mode) a read that would have to wait fails with TV_ERROR_OPERATION_WOULD_BLOCK.
int SecureRead(const RecordPtr& record, void* buffer, int length, bool wait = true);
// Caller bytes sent, -1 with the last error set. Without wait (event mode) nothing waits: what
// the socket does not take now goes when it has room, and a WRITE notification follows. The
// waits end by timeoutMs (-1 without limit).
int SecureWrite(const RecordPtr& record, const void* buffer, int length, bool wait = true,
                int timeoutMs = kRecordTimeoutMs);
// Sends what the socket takes now of the bytes a write left: 1 none is left, 2 none is left and
// a shutdown that waited for them is done, 0 some are left, -1 the send failed (the last error
// set).
int SecureSendHeld(const RecordPtr& record);
// Takes in what has arrived and works through records that carry no data; true when a read
// would deliver now (data, or the peer's end).
bool SecureSettle(const RecordPtr& record);
// SecureSettle for READ events: true only when a read would deliver data (or report a fault),
// not for the peer's end alone.
bool SecureSettleData(const RecordPtr& record);
// Bytes decrypted and not yet delivered.
size_t SecurePending(Record& record);
// True when a read would deliver without the socket: decrypted bytes, or a whole record that
// arrived with earlier bytes and is not yet decrypted.
bool SecureHoldsReadable(Record& record);
// Sends the close notification of a secure record (shutdown). False with the last error set.
bool SecureCloseNotify(const RecordPtr& record);
// InetShutdown in event mode: the close notification is queued behind the bytes a write left and
// sent as the socket takes them, and the socket's shutdown (how) follows them; nothing waits.
// 1 all went and the caller shuts the socket now, 0 the rest goes later, -1 the send failed.
int SecureShutdownEventMode(const RecordPtr& record, int how);
// The bytes made for the peer and not yet sent go, waiting for room by the record's time-out
// (20 s without one). False with the last error set when some are left.
bool SecureSendQueued(const RecordPtr& record);
// True when bytes made for the peer are not yet sent.
bool SecureHoldsUnsent(Record& record);
// Release: a record whose TLS layer still holds bytes for the peer is kept until they have gone
// as the socket takes them, or its time-out (20 s without one) has run out; its sending side is
// shut after them. False when nothing is held (or the caller was told it could not go): the
// caller shuts the sending side itself.
bool SendHeldAfterRelease(const RecordPtr& record);
// Library tear-down: records still sending are let go, with finish once they have sent all or
// their bound has run out.
void StopSendingAfterRelease(bool finish);
// Release: the close notification when asked for and nobody else is using the channel, without
// waiting for room on the socket; the session ends with the record.
void EndSecurity(const RecordPtr& record, bool notify);
// InetSetOption's SECURE: on starts TLS with default credentials, off ends it.
int ApplySecureOption(const RecordPtr& record, bool enable);

}  // namespace net
