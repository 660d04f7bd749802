#pragma once
// Socket handles and their records. A handle is the socket descriptor itself; behind it one
// reference-counted record with a generation. Linux reuses a descriptor number at once, so a
// released record leaves the table immediately but closes its descriptor only when the last
// operation holding it returns: a late call can never act on a newer socket with the same number.
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TovrinNet.h"

namespace tv {
class SecureChannel;
}

namespace net {

// Bytes read ahead and not yet consumed (line reads), and the state of the stream in course.
struct PushBack {
    static constexpr int kCapacity = 8192;
    int count = 0;       // bytes held
    int position = 0;    // read position
    uint32_t flags = 0;  // kStream* bits
    uint32_t startTick = 0;
    uint32_t endTick = 0;
    uint32_t size = 0;
    uint32_t copied = 0;
    uint32_t error = 0;
    // kCapacity bytes; more only while a line read keeps back a part line longer than that.
    std::vector<char> data = std::vector<char>(size_t(kCapacity));
};
constexpr uint32_t kStreamReading = 0x1;
constexpr uint32_t kStreamWriting = 0x2;
constexpr uint32_t kStreamActive = 0x4;
constexpr uint32_t kStreamLineFeed = 0x8;

struct EventState;  // event mode and notifications (Events.cpp)

struct Record {
    Record();
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    int fd = -1;
    uint64_t generation = 0;
    int eventFd = -1;  // wakes a waiting call on cancel, abort and release

    std::atomic<uint32_t> owner{0};
    std::atomic<uint32_t> options{0};
    int family = 2;                // Winsock number: 2 or 23
    int type = 1;                  // SOCK_STREAM, SOCK_DGRAM, SOCK_RAW
    int protocol = 6;              // 6, 17, 255
    std::atomic<int> timeout{20};  // seconds; 0 = without limit
    std::atomic<int> status{INET_STATUS_IDLE};

    std::atomic<bool> aborted{false};
    std::atomic<bool> blocking{false};
    std::atomic<bool> canceled{false};
    std::atomic<bool> client{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> listening{false};
    std::atomic<bool> shutdown{false};
    // An event-mode TLS shutdown whose close notification waits behind unsent bytes: the
    // socket's own shutdown (SHUT_WR) once they have gone, -1 none.
    std::atomic<int> shutdownAfterHeld{-1};
    std::atomic<bool> released{false};
    std::atomic<bool> detached{false};  // leave the descriptor open when the record goes
    std::atomic<bool> abortive{false};  // reset the connection on close
    // A release leaves what the TLS layer still holds to go as the socket takes it (Secure.h);
    // false when the caller was already told that it could not go.
    std::atomic<bool> sendHeldAfterRelease{true};
    std::atomic<uint32_t> blockingThread{0};

    uint32_t createdTick = 0;
    std::atomic<uint32_t> lastReadTick{0};
    std::atomic<uint32_t> lastWriteTick{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> bytesWritten{0};

    // Guarded by mutex: addresses, push-back buffer, the blocking/cancel hand-shake.
    std::mutex mutex;
    INTERNET_ADDRESS local{};
    INTERNET_ADDRESS peer{};
    int localPort = 0;
    int peerPort = 0;
    bool peerKnown = false;
    std::string hostName;
    std::unique_ptr<PushBack> pushBack;
    std::atomic<bool> pushBackMade{false};  // pushBack exists; never goes back to false

    // TLS (Secure.h): the channel once SECURE is on, the name its certificate must carry when the
    // credentials give one, and the UTF-16 texts of the last session information.
    std::unique_ptr<tv::SecureChannel> secure;
    std::string secureHost;
    std::u16string securityText[3];
    // Listening: a caller accepted early into a slot that accept, reject and the peer address
    // act on (Linux cannot look at a waiting caller without accepting it). Guarded by mutex.
    int backlog = 0;
    int pendingFd = -1;
    INTERNET_ADDRESS pendingPeer{};
    int pendingPort = 0;
    // A server's listener or one of its clients.
    std::atomic<bool> serverOwned{false};
    // Window notifications instead of blocking calls; the state lives under the events lock.
    std::atomic<bool> eventMode{false};
    std::shared_ptr<EventState> events;

    // A connected client stream outside event mode is a blocking socket: a read that has to wait
    // waits inside recv (the time-out is the socket's receive time-out), as a plain socket loop
    // does, and cancel, abort and release interrupt it with a signal (Io.h). Every other call
    // on the socket passes MSG_DONTWAIT.
    std::atomic<bool> kernelWait{false};
    int receiveTimeoutMs = -2;  // what SO_RCVTIMEO holds (-2: not set); the reading thread's
    std::mutex waiterMutex;
    bool kernelWaiting = false;  // a thread is in (or about to enter) recv; under waiterMutex
    pthread_t waiter{};          // that thread; under waiterMutex

    // Calls inside the TLS channel (Secure.cpp): a read or write waits in it with nothing else
    // held, so the channel is taken away (InetDisableSecurity) only while none is; and the
    // channel pointer changes only under this lock once the socket is in use.
    std::mutex secureUseMutex;
    int secureUsers = 0;  // under secureUseMutex
    // InetDisableSecurity is ending the session: no other call enters the channel, and none may
    // reach the socket in clear until the close notification has gone. Under secureUseMutex.
    bool secureEnding = false;
};

using RecordPtr = std::shared_ptr<Record>;

// Library use count (InetInitialize).
bool IsInitialized();  // false with TV_ERROR_NETWORK_NOT_INITIALIZED
int UseCount();
void AddUse();
int DropUse();  // the new count

// New socket of the family (Winsock number), type and protocol, with its record. nullptr with the
// last error set.
RecordPtr CreateSocketHandle(int family, int type, int protocol);
// Record for an existing descriptor (attach). nullptr with the last error set.
RecordPtr AdoptSocket(int fd, int family, int type, int protocol);
// Owner-checked look-up: nullptr with TV_ERROR_INVALID_HANDLE or TV_ERROR_NOT_HANDLE_OWNER.
RecordPtr LookupHandle(int handle);
RecordPtr LookupHandleAnyThread(int handle);
// After a wait: the same record (same generation) still in the table, else nullptr with
// TV_ERROR_INVALID_HANDLE.
bool StillValid(const Record& record);
// Takes the handle out of the table and closes it once no call holds it; keeps the last error.
// force: release without the owner check (library tear-down).
void ReleaseHandle(const RecordPtr& record, bool force = false);
// Takes the handle out without closing the descriptor.
void DetachHandle(const RecordPtr& record);
void ReleaseAll();
// The calling thread's handle inside a blocking call, or -1.
int BlockingSocketOfThread(uint32_t thread);
// Wakes a waiting call of the record.
void Wake(Record& record);
// Moves the record to another owner thread; returns the previous owner.
uint32_t SetOwner(Record& record, uint32_t thread);

// Per-thread bookkeeping: a reference per handle the thread owns.
void AddThreadRecord(uint32_t thread);
void RemoveThreadRecord(uint32_t thread);

// Address conversions between INTERNET_ADDRESS and POSIX socket addresses.
int BuildSocketAddress(const INTERNET_ADDRESS& address, int port, sockaddr_storage& out, socklen_t& length);
bool ReadSocketAddress(const sockaddr* addr, INTERNET_ADDRESS& address, int& port);
// Binds the socket to the address and port; with `reserved` and a port of 0 or above 1023, to
// the first free one from 1023 down to 513. False with the last error set.
bool BindLocal(int fd, const INTERNET_ADDRESS& address, int port, bool reserved);

}  // namespace net
