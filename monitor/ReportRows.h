#pragma once
// The rows of the attendance, search and insurance modes of the event list: duty rows of one
// day, the month report's day rows (counted into the month's totals), the summary of a date
// range, the record search's pairs and the insurance rows. Texts only (QtCore): the view
// puts them into its list.
#include "monitor/LiveServices.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class ServiceTable;
class UserRecord;
struct DutyRecord;

namespace reportrows {

// A signed minute count as "%02d:%02d" (sign kept on both parts); 0 is empty.
QString minutesText(int16_t minutes);
// A minute of the day as "%02d:%02d"; 0 is empty.
QString timeOfDay(uint16_t minute);
// Hours "%6.2f"; 0 is empty.
QString hoursText(float hours);
// A summary total of minutes: truncated to whole minutes, then hours and minutes, with a count.
QString summaryText(const char* format, float minutes, int count);
// The list icon of a duty row from its flags byte.
int dutyRowIcon(uint8_t flags);
// The text of the span between two records of a search pair (days) as "%03d:%02d".
QString spanText(double days);
// The weekday name of a date ("SUN".."SAT"), the invalid-date text for a date that is not one.
QString weekdayName(int year, int month, int day);
// A leave kind's name; a kind outside the 30 kinds has none.
QString leaveName(const CMsgDoc& doc, int kind);

}  // namespace reportrows

class ReportRows : public ReportRowBuilders {
public:
    // Door names come from the services when a search row needs one.
    explicit ReportRows(ServiceTable* services = nullptr) : m_services(services) {}

    void BuildDutyRow(CMsgDoc& doc, int user, std::vector<QStringList>& rows) override;
    void BuildMonthlyUserRow(CMsgDoc& doc, int year, int month, int day, std::vector<QStringList>& rows) override;
    void BuildSummaryRow(CMsgDoc& doc, int user, const std::array<float, 30>& sums, const std::array<int, 30>& counts,
                         std::vector<QStringList>& rows) override;
    bool BuildInsuranceRow(CMsgDoc& doc, int user, int phase, float value, int year, int month,
                           const std::array<float, 16>& values, std::vector<QStringList>& rows) override;
    void BuildSearchRow(CMsgDoc& doc, int user, int year, int month, int day, const uint8_t* record,
                        std::vector<uint8_t>& state, std::vector<QStringList>& rows) override;
    QStringList DutyCells(CMsgDoc& doc, int user) override;

    // The user filters of the report modes (departments, empty names, invalid users, similar
    // text); false when the user is skipped. The record is the user's, zeros when none.
    static bool passesUserFilters(CMsgDoc& doc, int user, UserRecord& record);

private:
    QString place(const CMsgDoc& doc, const uint8_t* record);
    ServiceTable* m_services;
};
