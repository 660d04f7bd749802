#pragma once
// "Available Door of User" (template 1720): the condition of the door-access report, the user
// and door ranges, the department, the door and the area.
#include "users/UserDoorReport.h"

#include <QDialog>

#include <vector>

class CClientApp;
class QComboBox;
class QLineEdit;
class QRadioButton;

class CDlgUserAccessDoor : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1720;

    explicit CDlgUserAccessDoor(CClientApp& app, const DepartmentNames& departments, QWidget* parent = nullptr);

    void accept() override;
    const UserDoorReportRequest& request() const { return m_request; }

    struct DoorEntry {
        uint8_t area;
        uint8_t door;
        QString name;
    };
    const std::vector<DoorEntry>& doorTable() const { return m_doors; }

private:
    UserDoorReportRequest m_request;
    std::vector<DoorEntry> m_doors;
    QRadioButton* m_condition[4] = {};
    QLineEdit *m_from = nullptr, *m_to = nullptr, *m_doorFrom = nullptr, *m_doorTo = nullptr;
    QComboBox *m_department = nullptr, *m_door = nullptr, *m_area = nullptr;
};
