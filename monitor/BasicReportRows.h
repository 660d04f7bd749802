#pragma once
// Plain rows for the attendance modes when no richer builder is provided: the user and the
// day's minutes and punches as the daily attendance record holds them, counted into the
// month's totals.
#include "monitor/LiveServices.h"

class BasicReportRows : public ReportRowBuilders {
public:
    void BuildDutyRow(CMsgDoc& doc, int user, std::vector<QStringList>& rows) override;
    void BuildMonthlyUserRow(CMsgDoc& doc, int year, int month, int day, std::vector<QStringList>& rows) override;
    void BuildSummaryRow(CMsgDoc& doc, int user, const std::array<float, 30>& sums, const std::array<int, 30>& counts,
                         std::vector<QStringList>& rows) override;
    bool BuildInsuranceRow(CMsgDoc& doc, int user, int phase, float value, int year, int month,
                           const std::array<float, 16>& running, std::vector<QStringList>& rows) override;
    void BuildSearchRow(CMsgDoc&, int, int, int, int, const uint8_t*, std::vector<uint8_t>&,
                        std::vector<QStringList>&) override
    {
    }
};
