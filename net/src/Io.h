#pragma once
// Socket I/O shared by the connection, line and stream operations.
#include "Handles.h"

namespace net {

// Waits until the socket is ready for events (POLLIN/POLLOUT) or timeoutMs runs out (-1 = without
// limit), as a blocking call with the given status: cancel, abort and release wake it. True when
// ready; false with the last error set (cancelled, aborted, timed out, released, socket error).
bool BlockingWait(const RecordPtr& record, short events, int timeoutMs, int status, short* revents = nullptr);

// A read or write whose wait ran out (the last error TV_ERROR_OPERATION_TIMEOUT) tells the
// socket's TIMEOUT callback or window; the last error stays.
void RaiseTimeout(const RecordPtr& record);

// The record's time-out for reads and writes in milliseconds, -1 = without limit.
int IoTimeoutMs(const Record& record);

// InetRead after the look-up: the push-back buffer first, then the socket.
int ReadRecord(const RecordPtr& record, void* buffer, int length);
// InetRead without the push-back step.
int ReadSocket(const RecordPtr& record, void* buffer, int length);
// A time-out argument that stands for the record's own.
constexpr int kRecordTimeoutMs = -2;
// InetWrite after the look-up: every byte, waiting for room as needed (until timeoutMs has run
// out; -1 without limit); the count sent, or -1 when nothing was sent.
int WriteRecord(const RecordPtr& record, const void* buffer, int length, int timeoutMs = kRecordTimeoutMs);

// Interrupts a read that waits inside recv (Record::kernelWait): signals the waiting thread until
// it has left the call. Wake calls it after setting the flag the read looks at.
void InterruptKernelWait(Record& record);

// Aborts the connection (reset) and releases the handle.
void AbortConnection(const RecordPtr& record);

// Sets an option on the socket and its bit in the record; -1 with the last error set.
int ApplyOption(const RecordPtr& record, uint32_t option, bool enable);

// Seconds for a time-out given at the interface: above 1000 is milliseconds.
inline int TimeoutSeconds(uint32_t value) { return value > 1000 ? int(value / 1000) : int(value); }

}  // namespace net
