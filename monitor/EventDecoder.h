#pragma once
// Turns one 100-byte event record into a row of the event list: whether the document's filters
// let it through, the ten cells, the row's image and colour class, the sound kind, whether an
// alarm or error confirmation is asked for, and the live reactions the event calls for (which
// the live list runs). The code tables are data, below in the source; nothing here touches a
// widget, so the list can compute the cells of a row when it is shown.
#include "core/contracts/AccessServices.h"
#include "core/contracts/UserServices.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct QuerySettings;
class AreaNodeTable;
class EventRecord;
class UserRecord;

struct DecoderContext {
    const QuerySettings* query = nullptr;
    int viewMode = 0;
    int userCapacity = 0;
    int dutyType = 0;
    bool hugeDoorGroupMode = false;
    bool nodeDetail = false;
    bool abaNum = false;
    const AreaNodeTable* nodes = nullptr;  // none: every node of model 0, no names
    UserDirectory* users = nullptr;
    DepartmentDirectory* departments = nullptr;
    DoorDirectory* doors = nullptr;
    const std::vector<uint16_t>* similarMarks = nullptr;  // one word per user, nonzero: matched
    QString dataFolder;                                   // Ctl%04d.dat input names
};

// A reaction of a live event (the live list runs them; history rows ask for none).
struct EventReaction {
    enum Kind { PopupPlan, EmailAlert, Snapshot, SelectUser, CountDoor, MailboxMail };
    Kind kind;
    uint32_t mask = 0;  // PopupPlan: the event-mask bit
    int point = 0;      // PopupPlan: reader, input or point number
    QString text;       // EmailAlert: the status text
};

struct DecodedRow {
    std::array<QString, 10> cells;
    uint8_t image = 0;      // 2 controller event, 1 server message
    uint32_t itemData = 0;  // the colour class (bits 28-31)
    int sound = 0;          // the sound kind
    QString soundFile;      // kinds 10 and 11: the point's own file name
    bool alarmConfirm = false;
    bool errorConfirm = false;
    std::vector<EventReaction> reactions;
};

class EventDecoder {
public:
    enum Column { Index, Time, Station, Num, Name, Department, Department2, UserId, Status, Detail };
    static constexpr uint32_t kRefused = 0x80000000u;
    static constexpr uint32_t kInvalidCard = 0x40000000u;
    static constexpr uint32_t kDigitalInput = 0x20000000u;
    static constexpr uint32_t kMessage251 = 0x10000000u;
    // The state texts of an I/O module's values (server message 54): two input kinds, analog.
    static constexpr int kIoStates = 23, kIoStates2 = 24, kAnalogStates = 6;

    explicit EventDecoder(const DecoderContext& ctx) : m_ctx(ctx) {}

    // The filters: true when the record makes a row. The abnormal-event search keeps each
    // user's last entry time in entryTimes (one word per user, 0xFFFF none) and gives the entry
    // time (minutes) shown before an exit's detail in entryShown (-1 when none).
    // "Only 199E Message" is not among them: it removes a row only after its live reactions
    // ran (keptByMsg199Only).
    bool admit(const uint8_t* record, std::vector<uint16_t>& entryTimes, int& entryShown) const;
    // With "Only 199E Message" on: whether the row stays (an I/O module's code 54 inside an
    // enabled input range); true when the setting is off.
    bool keptByMsg199Only(const uint8_t* record) const;
    // The row of a record that was admitted; rowNumber is the "Index" shown (from 1).
    DecodedRow decode(const uint8_t* record, int64_t rowNumber, int entryShown, bool live) const;

    // The card number text ("%05hu:%05hu", or "%10u" with abaNum); value receives the number.
    static QString formatCardNumber(const uint8_t* record, bool abaNum, uint8_t model, uint64_t* value = nullptr);
    // The file of a sound kind in the sound folder (empty: nothing plays); kinds 10 and 11
    // name the given point file.
    static QString soundFileName(int kind, const QString& pointFile);
    // Whether a code carries a user in bytes 11-12.
    static bool carriesUser(uint8_t code);

private:
    uint8_t model(int area, int node) const;
    // The record's user into out; false when it has none.
    bool user(const EventRecord& e, UserRecord& out) const;
    void userColumns(const EventRecord& e, DecodedRow& row, bool dept, bool id) const;
    QString station(const EventRecord& e, bool& wiegand) const;
    QString doorName(const EventRecord& e) const;
    bool userFilters(const EventRecord& e) const;
    bool inDoorGroup(const EventRecord& e, int group) const;
    QString cardText(const EventRecord& e) const;
    void controllerEvent(const EventRecord& e, DecodedRow& row, bool wiegand, bool live) const;
    void serverMessage(const EventRecord& e, DecodedRow& row, bool live) const;
    bool ioModuleValue(const EventRecord& e, DecodedRow& row, int node, bool live) const;

    DecoderContext m_ctx;
};
