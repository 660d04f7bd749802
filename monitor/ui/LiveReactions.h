#pragma once
// What a live event does beyond its row, in this order: the camera's snapshot, the user shown
// in the open user editor, the floor plan popped up, the guest marks, the parking time, the
// e-mail alerts; its confirmations show the alarm and error dialogs. A reaction whose window
// or service is absent is skipped without a message.
#include "monitor/LiveServices.h"

#include <QString>

#include <functional>

class CClientApp;

class LiveReactions : public EventReactionRunner {
public:
    explicit LiveReactions(CClientApp& app) : m_app(app) {}
    void react(CMsgView& view, int listRow, uint8_t* record, const DecodedRow& row) override;
    void confirm(bool alarm, const uint8_t* record, const DecodedRow& row) override;

    // The mail body: the date, then the row's columns 1, 2, 4, 8 and 9 as they stand.
    static QString mailBody(const uint8_t* record, const QStringList& cells);

private:
    void snapshot(CMsgView& view, int listRow, uint8_t* record, const DecodedRow& row);
    void userEditor(const uint8_t* record, const DecodedRow& row);
    void popupPlans(CMsgView& view, const uint8_t* record, const DecodedRow& row);
    void guests(CMsgView& view, const uint8_t* record, const DecodedRow& row);
    void parking(const uint8_t* record, const DecodedRow& row);
    void mails(CMsgView& view, int listRow, const uint8_t* record, const DecodedRow& row);

    CClientApp& m_app;
};
