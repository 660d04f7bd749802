#pragma once
// The close of one user's month report: the month's totals, the pay and insurance amounts
// computed from them and the user's salary record, the user's record of the month's salary
// file, and the rows that show them.
#include <QStringList>

#include <array>
#include <vector>

class CMsgDoc;

struct SalaryResult {
    std::array<float, 16> record{};  // the 64-byte record of the salary file
    float gross = 0;
    bool stored = false;  // the salary file took the record
};

// Computes and stores the user's month (year, month) and appends the rows; each row has
// columnCount cells.
SalaryResult BuildSalaryRows(CMsgDoc& doc, int user, int year, int month, int columnCount,
                             std::vector<QStringList>& rows);

// The month's salary file "%04d%02d.salary" of the data folder.
QString salaryFilePath(const CMsgDoc& doc, int year, int month);
