#pragma once
// A range of users moved between the store and one controller that keeps them itself (no reader
// pass-through): the controllers with a card table of site codes (reader types 4 and 5) and
// the later ones read with 0x87 or 0x1D and a begin-date read (type 6). Writes go through
// UserDownload::DownloadUser. No widgets: what the editor shows goes through RangeTransferView.
#include "users/RangeFrames.h"
#include "users/UserDownload.h"
#include "users/UserRecord.h"

#include <vector>

class AreaNodeTable;
class CJsonClient;
class UserStore;

// What the editor shows while a range moves.
class RangeTransferView {
public:
    virtual ~RangeTransferView() = default;
    // The progress bar: range 0 to count, position 0; one step.
    virtual void setRange(int /*count*/) {}
    virtual void step() {}
    // User u was stored (read direction); the editor takes it again when u is its current user.
    virtual void userStored(int /*user*/, const UserRecord&) {}
    // The whole range is done or cancelled: the editor's list is reloaded.
    virtual void finished(bool /*read*/) {}
    virtual void beep(int /*hz*/, int /*ms*/) {}
    // Paces the controller between card-table reads; the default sleeps.
    virtual void pause(int ms);
};

class ControllerRangeTransfer {
public:
    struct Range {
        int area = 0, node = 1, type = 4, controllerInfo = 0, start = 0, end = 0;
        bool read = true;
    };

    // `ask` answers the Retry/Cancel questions of every frame; the writes use a UserDownload of
    // their own built from `sources`.
    ControllerRangeTransfer(CJsonClient& link, const AreaNodeTable& table, UserStore& store, DownloadQuestions& ask,
                            UserDownload::Sources sources, RangeTransferView& view);

    // Types 4, 5 and 6. The number of users stored or written; users done before a Cancel
    // stay done.
    int Transfer(const Range& r);

    bool cancelled() const { return m_watch.cancelled; }

private:
    // Passes questions on and notes a Cancel, so a write loop stops at it.
    struct CancelWatch : DownloadQuestions {
        explicit CancelWatch(DownloadQuestions& a) : ask(a) {}
        bool retry(const QString& text) override
        {
            const bool again = ask.retry(text);
            cancelled = cancelled || !again;
            return again;
        }
        void notice(const QString& text) override { ask.notice(text); }
        DownloadQuestions& ask;
        bool cancelled = false;
    };

    bool readCardTable(const Range& r);
    int readRange(const Range& r);
    int writeRange(const Range& r);
    QString question(const Range& r) const;
    UserRecord working(int addr);

    const AreaNodeTable& m_table;
    UserStore& m_store;
    CancelWatch m_watch;
    UserDownload m_download;
    RangeTransferView& m_view;
    std::vector<uint16_t> m_cardTable;
};
