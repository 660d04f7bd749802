#pragma once
// The salary dialog: one user's salary record at a time, picked from the list of users, stored
// on Yes, Copy and Paste; a copy buffer carries a record to other users.
#include "attendance/PayrollStore.h"
#include "attendance/ui/AttendanceWindow.h"

class AttendanceStores;
class QComboBox;

class CDlgSalary : public AttendanceWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1406;
    CDlgSalary(CClientApp& app, AttendanceStores& stores, QWidget* frame = nullptr);

    void accept() override { OnOK(); }
    void OnOK();
    void OnSelectUser(int index);
    void OnCopy();
    void OnPaste();
    void ShowSalaryRecord();
    // The user editor's companion: the user becomes the current one and its record is shown
    // (unsaved edits of the previous user are dropped, as a choice in the list drops them).
    void showUser(int user);
    // Controls to record, then the record stored for the current user; 0 when a field is
    // refused (nothing stored), -1 when the store could not write it (told), else 1.
    int SaveSalaryFromControls();

    int currentUser() const { return m_user; }
    const QByteArray& record() const { return m_record; }
    QComboBox* userCombo() const { return m_users; }

private:
    AttendanceStores& m_stores;
    PayrollStore::Grades m_grades{};
    QByteArray m_record;
    QByteArray m_copy;
    int m_user = 0;
    QComboBox* m_users;
};
