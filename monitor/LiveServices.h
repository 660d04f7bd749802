#pragma once
// What the event list asks of its neighbours while it runs: the sound output (the platform's
// sound service), the live reactions and confirmations (alarm and error dialogs, snapshots,
// mails, guests), the floor-plan windows it pops up, and the report rows of the attendance
// modes. Each is looked up in app.services(); a missing one does nothing.
#include "monitor/EventDecoder.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

class CMsgDoc;
class CMsgView;

// Plays a wave file asynchronously; a missing file plays nothing.
class EventSoundOutput {
public:
    virtual ~EventSoundOutput() = default;
    virtual void play(const QString& path) = 0;
};

// The live reactions of one event and its confirmations.
class EventReactionRunner {
public:
    virtual ~EventReactionRunner() = default;
    // Once per live record, after its row (listRow) is in the list: the decoder's reactions
    // (row.reactions) and those the record itself calls for, in their order. The runner may
    // write into the record (the snapshot byte); the view shows the record as it leaves it.
    virtual void react(CMsgView& view, int listRow, uint8_t* record, const DecodedRow& row) = 0;
    // Modal: the list's tail waits until it is answered.
    virtual void confirm(bool alarm, const uint8_t* record, const DecodedRow& row) = 0;
};

// The open floor-plan windows, oldest first, by their file path.
class FloorPlanWindows {
public:
    virtual ~FloorPlanWindows() = default;
    virtual QStringList openPlans() = 0;
    virtual void open(const QString& path) = 0;
    virtual void closeOldest() = 0;
    // Marks the plan's window for a full repaint with the pop-up flags, brings it forward
    // (raise: also to the top).
    virtual void flag(const QString& path, uint16_t popFlags, bool raise) = 0;
};

// The rows of the attendance and search modes (one QStringList per row).
class ReportRowBuilders {
public:
    virtual ~ReportRowBuilders() = default;
    // Mode 1: the document's current duty record of the user (no row when filtered out).
    virtual void BuildDutyRow(CMsgDoc& doc, int user, std::vector<QStringList>& rows) = 0;
    virtual void BuildMonthlyUserRow(CMsgDoc& doc, int year, int month, int day, std::vector<QStringList>& rows) = 0;
    // sums and counts: 0..3 duty, late, early and overtime minutes; 4..29 leave hours by kind.
    virtual void BuildSummaryRow(CMsgDoc& doc, int user, const std::array<float, 30>& sums,
                                 const std::array<int, 30>& counts, std::vector<QStringList>& rows) = 0;
    // phase 0 start (false: skip the user), 1 a month (values: that month's salary-file
    // record, value: the insured family), 2 the total (values: the range's sums).
    virtual bool BuildInsuranceRow(CMsgDoc& doc, int user, int phase, float value, int year, int month,
                                   const std::array<float, 16>& values, std::vector<QStringList>& rows) = 0;
    // One record of a day file for the user; state carries the search between records.
    virtual void BuildSearchRow(CMsgDoc& doc, int user, int year, int month, int day, const uint8_t* record,
                                std::vector<uint8_t>& state, std::vector<QStringList>& rows) = 0;
    // The cells of a duty row from the document's current record (an edited record's row).
    virtual QStringList DutyCells(CMsgDoc& doc, int user)
    {
        std::vector<QStringList> rows;
        BuildDutyRow(doc, user, rows);
        return rows.empty() ? QStringList() : rows.front();
    }
};
