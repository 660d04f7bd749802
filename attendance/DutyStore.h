#pragma once
// The duty tables in the current storage mode: the 50 duty names, the weekly duties and the
// monthly duties of each calendar month, as files in the data folder (File System Mode) or as
// the rows of Tbl_DutyName, Tbl_DutyWeekly and Tbl_DutyMonthly, whose fid is the duty number
// (SQL mode). Records are held as their stored bytes (little-endian minutes since midnight).
#include "core/NameSlots.h"

#include "platform/StoreFileGuard.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <map>

class CClientApp;
class OdbcSession;

class DutyStore {
public:
    static constexpr int kDuties = 50;
    static constexpr int kNameChars = 31;    // of a 64-byte entry, before its NUL
    static constexpr int kColumnChars = 30;  // Name VARCHAR(30)
    static constexpr int kNamesBytes = 3200;
    static constexpr int kOldNamesBytes = 1600;
    static constexpr int kWeeklyRecord = 128;
    static constexpr int kWeeklyBytes = kDuties * kWeeklyRecord;
    static constexpr int kOldWeeklyBytes = 2200;
    static constexpr int kMonthlyRecord = 312;
    static constexpr int kMonthlyBytes = kDuties * kMonthlyRecord;

    using Names = std::array<QString, kDuties>;

    // weeklyFile: the Files/Wrk path (a month file is that path with "%02d" of the month).
    DutyStore(bool sql, OdbcSession* session, const QString& weeklyFile, const QString& namesFile, int codePage = 0);
    // Files/Wrk and Files/WrkName of the app, set to the data folder's defaults when empty.
    static DutyStore forApp(CClientApp& app);

    // Brings the files to their current sizes (older layouts converted, unknown ones kept aside
    // and replaced by defaults); in SQL mode refills the tables from them, or with defaults when
    // there is no names file.
    void InitDutyTables();

    // True when done; a failure was shown (SQL) or the file is missing or of another size
    // (the caller's values then stay as they were).
    bool LoadDutyNames(Names& names);
    bool SaveDutyNames(const Names& names);
    // Only the duties renamed (index -> name), put over the names as they are stored now (another
    // station's names stay); stored: the 50 names as stored then.
    bool SaveDutyNameChanges(const std::map<int, QString>& renamed, Names& stored);
    // A new duty name's slot (nameslots::claim over the names file or Tbl_DutyName).
    std::optional<int> ClaimDutyName(const QString& name, const nameslots::IsFree& free, QStringList& stored);
    bool LoadWeeklyDuty(QByteArray& records);
    bool SaveWeeklyDuty(const QByteArray& records);
    bool LoadMonthlyDuty(QByteArray& records, int month);
    bool SaveMonthlyDuty(const QByteArray& records, int month);

    // An editor's load and save, guarded: the editor keeps the mark of what it loaded, and its
    // save does not write over what another station saved since unasked (the file compared
    // under its lock, the table inside the save's transaction, which locks it first): the
    // operator chooses to overwrite, to reload or to save nothing.
    using ReadMark = platform::storefile::ReadMark;
    using SaveChoice = platform::storefile::SaveChoice;
    bool LoadDutyNames(Names& names, ReadMark& mark);
    SaveChoice SaveDutyNames(const Names& names, ReadMark& mark);
    bool LoadWeeklyDuty(QByteArray& records, ReadMark& mark);
    SaveChoice SaveWeeklyDuty(const QByteArray& records, ReadMark& mark);
    bool LoadMonthlyDuty(QByteArray& records, int month, ReadMark& mark);
    SaveChoice SaveMonthlyDuty(const QByteArray& records, int month, ReadMark& mark);

    // Before an editor writes anything of its set (the times of month, 0 the weekly duties, and
    // the names when namesChanged): when the times or those names were saved by another station
    // since the marks were taken, the operator is asked once, as the guarded saves ask. Saved:
    // go on, the marks now of what the operator chose to overwrite; Reload or Cancelled:
    // nothing is to be written.
    SaveChoice askBeforeSet(int month, ReadMark& timesMark, bool namesChanged, ReadMark& namesMark);

    QString monthFile(int month) const;
    const QString& weeklyFile() const { return m_weeklyFile; }
    const QString& namesFile() const { return m_namesFile; }

    static Names defaultFileNames();
    static QByteArray defaultWeekly();
    static QByteArray defaultMonthly();
    static QByteArray encodeNames(const Names& names);
    static Names decodeNames(const QByteArray& bytes);

private:
    bool seedDefaults();
    bool copyFilesToTables(const Names& names, const QByteArray& weekly, const std::array<QByteArray, 12>& months);
    bool writeWeeklyRows(const QByteArray& records);
    bool writeMonthlyRows(const QByteArray& records, int month);
    bool writeNameRows(const Names& names);
    // Load and save of one store for the guarded calls: file (its bytes as stored) or table
    // (its data as load gives it, written by write inside the save's transaction).
    bool loadMarked(const QString& file, qsizetype size, QByteArray& bytes, ReadMark& mark,
                    const std::function<bool(QByteArray&)>& load);
    SaveChoice saveMarked(const QString& file, const QString& table, const QByteArray& bytes, ReadMark& mark,
                          const std::function<bool(QByteArray&)>& load, const std::function<bool()>& write);

    bool m_sql;
    OdbcSession* m_session;
    QString m_weeklyFile;
    QString m_namesFile;
    int m_codePage;
};
