#pragma once
// The payroll stores: the leave settings ("Leave.set" in the data folder), the salary file of
// one record per user address, and the insured-value grades ("InsuRate.dat", and in SQL mode
// Tbl_InsuranceRate). Records are held as their stored bytes.
#include "core/LeaveSettings.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>

class CClientApp;
class OdbcSession;

class PayrollStore {
public:
    static constexpr int kLeaveBytes = 1636;
    static constexpr int kOldLeaveBytes = 1036;
    static constexpr int kLeaveKinds = 30;
    static constexpr int kSalaryRecord = 492;
    static constexpr int kOldSalaryRecord = 348;
    static constexpr int kSalaryUsers = 50000;
    static constexpr int64_t kSalaryBytes = int64_t(kSalaryRecord) * kSalaryUsers;
    static constexpr int kGrades = 50;

    using Grades = std::array<float, kGrades>;

    PayrollStore(bool sql, OdbcSession* session, const QString& dataFolder, const QString& salaryFile,
                 int codePage = 0);
    static PayrollStore forApp(CClientApp& app);

    // Leave settings: the file brought to its current layout, then its bytes.
    QByteArray LoadLeaveSettings();
    bool SaveLeaveSettings(const QByteArray& bytes);
    // The System Parameters dialog's view: kinds 0-27, their three flags, the nine insurance
    // shares and rates, the decimals and the family limit. Saving keeps what the view lacks.
    LeaveSettings loadLeaveView();
    bool saveLeaveView(const LeaveSettings& view);
    // The dialog's changes alone (what differs between read, the view it loaded, and edited)
    // put over what the file holds now, so another station's save since is kept. False when
    // it was not stored (told).
    bool saveLeaveChanges(const LeaveSettings& read, const LeaveSettings& edited);
    static LeaveSettings leaveView(const QByteArray& bytes);
    static QByteArray defaultLeave();

    // Salary: 50,000 records of the current layout. A file of another length is kept aside,
    // read in the layout its length (or, where the length fits both, its dates) shows, and the
    // operator told how. False when the file could not be made.
    bool InitSalaryFile();
    enum class SalaryLayout { Current, Old };
    static SalaryLayout salaryLayoutOf(const QByteArray& file);
    // One record; false (and the buffer unchanged) for an address out of range or no file.
    bool LoadSalaryRecord(int address, QByteArray& record);
    bool SaveSalaryRecord(int address, const QByteArray& record);
    static QByteArray ConvertSalaryRecord(const QByteArray& old, int codePage);
    static QByteArray defaultSalaryRecord();

    // Insured-value grades.
    void InitInsuranceRates();
    bool LoadInsuranceRates(Grades& grades);
    bool SaveInsuranceRates(const Grades& grades);
    // The grades a window changed (grade index, value) put over what the store holds now, so
    // another station's grades saved since stay. Nothing changed writes nothing. False when it
    // was not stored (told).
    bool saveInsuranceChanges(const std::map<int, float>& changed);
    static Grades defaultGrades();

    QString leaveFile() const;
    QString insuranceFile() const;
    const QString& salaryFile() const { return m_salaryFile; }

private:
    // The view's fields (with read: those changed from it) put over the file as it is then.
    bool mergeLeaveView(const LeaveSettings& view, const LeaveSettings* read);
    bool m_sql;
    OdbcSession* m_session;
    QString m_dataFolder;
    QString m_salaryFile;
    int m_codePage;
};
