#pragma once
// The client's one link to the communication server: controller command frames and JSON
// transactions over a single TCP connection (TovrinNet), one exchange at a time.
//
// Every exchange holds the link semaphore from the connect check to the last byte of its
// reply, so an idle reconnect or a reconnect through the address dialog can never close
// the socket under another thread's exchange (the dialog itself runs without the semaphore,
// and requests made meanwhile fail at once rather than wait on the operator). The reply buffer is cleared before each
// exchange and the link is closed after a failed one, so a late reply is never taken for
// the answer to the next request. A reply must be whole within the link's time-out from its
// first read, and one that fills the reply buffer is an overflow: both fail the exchange.
#include "core/SettingsKeys.h"

#include <QString>

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class AreaNodeTable;
struct ServerInfo;
class OpenServerProgress;

// Asks the operator for another server address (the address dialog). True when the
// operator chose Connect; ip and port then hold the texts entered.
class ServerAddressPrompt {
public:
    virtual ~ServerAddressPrompt() = default;
    virtual bool ask(QString& ip, QString& port) = 0;
};

class CJsonClient {
public:
    static constexpr size_t kFrameBufferSize = 1560;
    static constexpr size_t kExtHeaderSize = 6;
    static constexpr size_t kMaxExtData = kFrameBufferSize - kExtHeaderSize;  // 1,554
    static constexpr size_t kJsonBufferSize = 0x50000;                        // 327,680
    static constexpr int kLockWaitMs = 6000;
    static constexpr uint64_t kIdleReconnectMs = 20000;
    // The pause that ends a reply. The sockets library's readability test sleeps 1 ms after
    // every "nothing yet", so the link asks it for the pause less that millisecond: a reply
    // ends 10 ms after its last byte, not 11, and a pass of requests is not a tenth slower.
    static constexpr int kGatherWaitMs = 10;
    static constexpr int kReadableSleepMs = 1;
    static constexpr int kConnectTimeoutS = 6;
    static constexpr int kDialogTimeoutS = 22;
    // "Start Controller Polling" connects to the address the operator confirmed with a
    // shorter wait than the link's own connects.
    static constexpr int kPollingConnectTimeoutS = 5;
    static constexpr int kDefaultPort = settings::kDefaultServerPort;

    // The server address lives in the application object; the link reads it at every
    // connect and writes it back after a connect made through the address dialog.
    CJsonClient(QString& serverIp, QString& serverPort);
    ~CJsonClient();
    CJsonClient(const CJsonClient&) = delete;
    CJsonClient& operator=(const CJsonClient&) = delete;

    // Not owned. Without a prompt a failed connect fails at once (no dialog).
    void setAddressPrompt(ServerAddressPrompt* prompt);
    // While one lives, the requests of its thread never show the address dialog: a failed
    // connect fails at once, as without a prompt (a background poll must not ask the operator).
    class NoPrompt {
    public:
        NoPrompt();
        ~NoPrompt();
        NoPrompt(const NoPrompt&) = delete;
        NoPrompt& operator=(const NoPrompt&) = delete;

    private:
        bool m_was;
    };
    // An operator's command on the link, which the operator may give up. While a Scope of it
    // lives on a thread, each request of that thread waits for the link and for its reply
    // together no longer than the bound (0: the link's own time-out), so a command made while
    // another thread holds the link is not given two time-outs; and it sends nothing once the
    // errand is cancelled. cancel() (any
    // thread) also breaks off the reply the errand's own exchange waits for, never another's;
    // a reply not yet waited for when it lands is not reached, so repeat it while the errand
    // runs.
    class Errand {
    public:
        explicit Errand(int boundMs = 0) : m_boundMs(boundMs) {}
        Errand(const Errand&) = delete;
        Errand& operator=(const Errand&) = delete;
        void cancel();
        bool cancelled() const { return m_cancelled; }
        int boundMs() const { return m_boundMs; }

        class Scope {
        public:
            Scope(CJsonClient& link, Errand& errand);
            ~Scope();
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            Errand& m_errand;
            const Errand* m_was;
        };

    private:
        std::atomic<bool> m_cancelled{false};
        std::atomic<CJsonClient*> m_link{nullptr};
        int m_boundMs;
    };

    // The table and server information that ParseTables and OpenServer fill (not owned).
    void attach(AreaNodeTable* table, ServerInfo* info);
    AreaNodeTable* table() const;
    ServerInfo* serverInfo() const;
    // Makes the wait window OpenServer shows with progress (none: no window).
    void setProgressFactory(std::function<std::unique_ptr<OpenServerProgress>()> factory);
    std::unique_ptr<OpenServerProgress> makeProgress() const;

    // 1 when the link is usable, 0 when no connection could be made.
    int Init();
    int Connect();
    // The connection to an address the operator confirmed for "Start Controller Polling": the
    // old one dropped, the new one made in kPollingConnectTimeoutS, free-threaded (the delay of
    // small writes left on), then given the dialog's time-out. 1 connected, 0 not (the link
    // stays down). The address is not stored here.
    int ConnectTo(const QString& ip, int port);
    void Disconnect();
    bool connected() const;

    // One plain frame: `frame` points at the caller's length byte; bytes 1..n go out behind
    // the area byte (area | 0xA0) and n. The reply without its first byte is copied into
    // `reply`, at most `replyCapacity` bytes (the rest of it is zeroed first); *replyLength
    // gets the number copied. 1 reply arrived, 0 the exchange failed (a reply of 1,560 bytes
    // or more, or one not whole within the time-out, among them), -1 no connection or
    // the link stayed busy for 6 s (nothing sent). `reply` may be the buffer the frame was
    // built in: the frame is taken before the reply buffer is touched.
    int SendFrame(uint8_t area, uint8_t n, const uint8_t* frame, uint8_t* reply, size_t replyCapacity,
                  size_t* replyLength = nullptr);
    // One extended frame of `length` data bytes (at most 1,554); the reply without its first
    // four bytes. Results as SendFrame; 0 also for data that does not fit the send buffer
    // and for a reply too short to hold its header.
    int SendExtFrame(uint8_t area, uint16_t length, const uint8_t* data, uint8_t* reply, size_t replyCapacity,
                     size_t* replyLength = nullptr);
    // The same for a caller that reads the reply: it is taken only when it holds all that its
    // length field announces (a plain reply's byte 0 counts the bytes after it; an extended
    // reply's 12-bit field, bytes 0 and 1, those after them) and at least `need` bytes as
    // handed back. Otherwise the result is 0 and nothing is copied; a reply cut short of its
    // field also closes the link, so that its tail is never taken for the next reply.
    int SendFrameWhole(uint8_t area, uint8_t n, const uint8_t* frame, uint8_t* reply, size_t replyCapacity, size_t need,
                       size_t* replyLength = nullptr);
    int SendExtFrameWhole(uint8_t area, uint16_t length, const uint8_t* data, uint8_t* reply, size_t replyCapacity,
                          size_t need, size_t* replyLength = nullptr);

    // Sends the calling thread's request member with "l_user" set to `login` and parses the
    // answer into its reply member. 1 parsed with a usable "resp_array"; 0 the server
    // closed without answering; -3 the first read failed; -1 otherwise (each reason logged).
    int Transact(const QString& login);
    // The calling thread's request and last good reply (each thread has its own, so two
    // threads never read each other's answers).
    Json::Value& request();
    Json::Value reply() const;

    // JSON requests; true when the transaction succeeded (its reply stays in reply()).
    bool GetServerInfo(const QString& login);
    bool GetAreaTable(const QString& login, int firstArea, int lastArea, int startNode, int endNode);
    bool GetAreaTableShort(const QString& login, int firstArea, int lastArea, int startNode, int endNode);
    bool GetAreaNames(const QString& login, int firstArea, int lastArea, int startNode, int endNode);
    bool GetPointRange(const QString& login, int area, uint8_t node, uint16_t start, uint16_t end);
    bool GetIoStatus(const QString& login, int area, uint8_t node, uint16_t firstIndex, uint16_t lastIndex);
    bool GetNetIdNames(const QString& login, int firstArea, int lastArea, uint8_t startNode, uint8_t endNode);
    // The status words of nodes firstNode..lastNode of one area, one point-range command per
    // node in one transaction (the start-up load).
    bool GetPointRanges(const QString& login, int area, int firstNode, int lastNode);

    // Copies the calling thread's reply into the attached table; the number of reply objects.
    int ParseTables();
    // The start-up exchange (server information, then every area's tables); 1, 0 after a
    // message box with the reason, or kOpenCancelled after one that says the operator
    // cancelled it (what came before the cancel stays in the table).
    int OpenServer(bool showProgress);
    static constexpr int kOpenCancelled = -1;
    static inline const QString kReloadCancelled =
        QStringLiteral("The reload from DorielServer was cancelled: the tables are as far as it came.");

    // Breaks off a wait for a reply under way on another thread: that exchange fails at once
    // and the link closes (the next request opens it again). Nothing when none is under way.
    void cancelExchange();

    // For tests: the semaphore wait (6,000 ms).
    void setLockWaitMs(int ms);
    // For tests: the bound of a whole reply from its first read (0, the default: the link's
    // time-out, 6 s or 22 s).
    void setReplyBoundMs(int ms);
    // For tests and benchmarks: the TovrinNet socket handle (-1 when closed).
    int socketHandle() const;

    // The port rule: a number from 1023 to 65535, anything else kDefaultPort.
    static int clampPort(const QString& text);
    // The two checksums of the link module, from a seed byte.
    static uint8_t XorChecksum(const uint8_t* data, uint16_t length, uint8_t seed);
    static uint8_t SumChecksum(const uint8_t* data, uint16_t length, uint8_t seed);

private:
    // The errand's exchange broken off, when the link is its.
    void breakOff(const Errand& errand);
    int sendFrame(uint8_t area, uint8_t n, const uint8_t* frame, uint8_t* reply, size_t replyCapacity,
                  size_t* replyLength, size_t need);
    int sendExtFrame(uint8_t area, uint16_t length, const uint8_t* data, uint8_t* reply, size_t replyCapacity,
                     size_t* replyLength, size_t need);

    struct Impl;
    std::unique_ptr<Impl> d;
};
