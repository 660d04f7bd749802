#pragma once
// Direct door and reader commands: reading a reader's state, arming, disarming, opening and
// closing doors on every family of controller, the reader configuration of a controller, the
// open and close of every on-line controller, and the timed free-door window. Frames go one at
// a time through the server link; a failed exchange asks Retry or Cancel.
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class AreaNodeTable;

class DoorControl {
public:
    // Sends one frame (pointer at its length byte): the link's result, the reply and its length.
    using Send =
        std::function<int(uint8_t area, const uint8_t* frame, uint8_t* reply, size_t capacity, size_t* length)>;
    using DoorName = std::function<QString(int area, int door)>;

    enum class Group { A, B, T, M, None };
    static Group groupOf(int model);

    // Actions: 0 read status, 1 arm, 2 disarm, 3 open, 4 close.
    enum Action { Read = 0, Arm = 1, Disarm = 2, Open = 3, Close = 4 };
    static uint8_t actionCode(int action, bool latch);
    // Ports 1-16 are readers, 17 and 18 the Wiegand ports WG-1 and WG-2.
    static constexpr int kWg1 = 17;
    static constexpr int kWg2 = 18;

    struct Status {
        bool doorOpen = false;
        bool armed = false;
        bool released = false;
    };

    DoorControl(Send send, AreaNodeTable& nodes, DoorName doorName);

    // 1 done, 0 cancelled or refused. A multi-door controller is addressed by its own
    // sub-type and the reader given. Only a read (action 0) changes status().
    int SendDoorCommand(int action, int area, int node, int port, bool latch);
    const Status& status() const { return m_status; }

    // The reader list of a controller: its items, and whether the list is usable.
    struct Readers {
        bool offline = false;
        bool enabled = false;
        std::vector<QString> items;
    };
    Readers ReadControllerStatus(int area, int node);
    // The reader a multi-door controller's list item stands for: item 0 WG-1, item 1 WG-2, else
    // the number the item's text begins with.
    static int readerOfItem(int item, const QString& text);

    // Every on-line polled controller of every area: open (latch or pulse) or close each door.
    // `caption` shows progress, `wait` pauses before each controller, `stop` tells that the
    // operator gave the operation up (no frame goes out after it). `currentPort` serves the
    // controllers that take one port. False when cancelled: a Cancel, in any question of the
    // operation or through `stop`, ends the whole operation. `outcome` gets the controllers
    // (area << 8 | node) done, those whose model takes no door command (nothing is sent to
    // them), and those not done.
    struct Hooks {
        std::function<void(const QString&)> caption;
        std::function<void(int ms)> wait;
        std::function<bool()> stop;
    };
    struct Outcome {
        std::vector<int> done, skipped, notDone;
    };
    bool AllOnline(bool open, bool latch, int currentPort, const Hooks& hooks, Outcome* outcome = nullptr);

    // The free-door window (minutes after midnight) for the polled nodes from .. to of an area.
    // False when the run ended early (unsupported model or Cancel).
    bool RunFreeDoor(int area, int fromNode, int toNode, int startMinutes, int endMinutes);

    // While set (a command run off the window thread): the operator's stop, asked before each
    // frame and before each Retry/Cancel question; once it holds the command ends as its
    // Cancel would, and no frame goes out. Empty: only the questions' Cancel ends one.
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }

    static QString offlineText(int node) { return QString::asprintf("Controller : %03d Off Line !", node); }
    static QString skipCaption() { return QStringLiteral("Skip Instruction !"); }
    static QString unsupportedText()
    {
        return QStringLiteral("The selected Controller didn't support specified function !");
    }

private:
    // Sends until accept(code) holds on a reply of at least `need` bytes (all the caller reads)
    // or the operator cancels (false); the reply's bytes.
    bool exchange(int area, const std::vector<uint8_t>& frame, const std::function<bool(int)>& accept,
                  const QString& text, std::vector<uint8_t>& reply, size_t need = 3);
    static uint8_t at(const std::vector<uint8_t>& r, size_t i) { return i < r.size() ? r[i] : 0; }
    void statusFromReaderByte(uint8_t b);

    Send m_send;
    AreaNodeTable& m_nodes;
    DoorName m_doorName;
    Status m_status;
    // While a many-controller operation runs: the operator's stop, and whether a question or
    // the stop ended it.
    std::function<bool()> m_stop;
    bool m_cancelled = false;
};
