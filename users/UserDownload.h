#pragma once
// Writing, naming and comparing one user on one controller, frame by frame through the server
// link. No widgets: failures become questions through DownloadQuestions or, when the caller
// asks for silence and the frame has a log text, one log line and the result -1.
#include "users/UserFrames.h"
#include "users/UserRecord.h"

#include <QString>

#include <functional>
#include <vector>

class AreaNodeTable;
class CJsonClient;

class DownloadQuestions {
public:
    virtual ~DownloadQuestions() = default;
    // Retry/Cancel: true for Retry.
    virtual bool retry(const QString& text) = 0;
    // A box with OK only.
    virtual void notice(const QString& text) = 0;
};

// One exchange of a frame (n bytes from the node byte on): the reply code (plain: reply byte 2,
// extended: byte 3) or -1. `reply` gets what the link handed back. A reply shorter than its
// length byte closes the link, so its late tail is never read as the next reply.
int SendUserFrame(CJsonClient& link, int area, const userframes::Frame& f, bool ext, std::vector<uint8_t>& reply);

class UserDownload {
public:
    struct Sources {
        // The user's door-group set (16 × 32 door bytes, then 16 × 256 zones); false: none.
        std::function<bool(int user, std::vector<uint8_t>& set)> doorSet;
        userframes::GroupLoader group;
        bool hugeDoorGroupMode = false;
        int userCapacity = 50000;
    };
    using LogLine = std::function<void(int area, int node, const QString& text)>;

    UserDownload(CJsonClient& link, const AreaNodeTable& table, DownloadQuestions& ask, Sources sources, LogLine log);

    // 1 when every frame was accepted, -1 on a failure, a Cancel or an address out of range.
    // Stores the end year modulo 100 into the record's byte 7 as it goes.
    int DownloadUser(int area, int node, int addr, UserRecord& rec, bool silent);
    // The alias and begin day (model 21: the date range) of a user.
    void DownloadUserName(int area, int node, int addr, const UserRecord& rec, bool beginFlag, bool silent);
    // " Same", the differences, " Unknow / Failed", " Out of range" or " Nun-supported on H serial".
    QString CompareUserWithController(int area, int node, int addr, const UserRecord& stored);
    // A plain frame sent until its reply carries `code` and `accept` (when given) takes it;
    // every other outcome asks Retry/Cancel with `question`. False on Cancel.
    bool Exchange(int area, int node, const userframes::Frame& f, int code, const QString& question,
                  std::vector<uint8_t>& reply,
                  const std::function<bool(const std::vector<uint8_t>&)>& accept = nullptr);

private:
    struct Failure {
        QString question;  // Retry/Cancel text; empty: no question
        QString logText;   // silent: this line instead of a question
        QString notice;    // OK box that ends the operation (no retry)
        bool alwaysAsk = false;
    };
    // Sends until `accept` takes the reply; false on Cancel, a logged failure or a notice.
    bool exchange(int area, int node, const userframes::Frame& f, bool ext,
                  const std::function<bool(const std::vector<uint8_t>&)>& accept, const Failure& fail, bool silent,
                  std::vector<uint8_t>* reply = nullptr);
    // One exchange: the reply code or -1; a reply shorter than its length byte closes the link.
    int sendOnce(int area, const userframes::Frame& f, bool ext, std::vector<uint8_t>& reply);

    int standard(int area, int node, int model, int addr, UserRecord& rec);
    int multiDoor(int area, int node, int addr, UserRecord& rec, bool silent);
    int twoDoor(int area, int node, int model, int addr, UserRecord& rec, bool silent);
    // The slot of an area's doors in door groups and door sets: the area itself with a door set
    // per area, else slot 1, where the one area's doors are kept (and the door-set window marks
    // them) whatever area the controller is in.
    int slot(int area) const { return m_src.hugeDoorGroupMode ? area : 1; }
    std::vector<bool> groupDoors(const UserRecord& rec, int slot, const std::vector<int>& doors);
    QString userQuestion(int area, int node, int addr) const;

    CJsonClient& m_link;
    const AreaNodeTable& m_table;
    DownloadQuestions& m_ask;
    Sources m_src;
    LogLine m_log;
};
