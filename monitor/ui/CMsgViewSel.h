#pragma once
// "View option of Report / History": the filter and report options every event and report
// list shares. It reads them all from the settings when it opens and writes them all on OK
// (clamped and cleared as below); Cancel writes nothing.
#include "core/contracts/AccessServices.h"
#include "core/contracts/AttendanceTables.h"
#include "core/contracts/UserServices.h"

#include <QDialog>

#include <array>
#include <utility>
#include <vector>

class AreaNodeTable;
class CMsgDoc;
class DoorGroupNameList;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
struct MonitorEnv;

class CMsgViewSel : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1023;
    static constexpr int kDoorTable = 2000;  // entry 0 is "None"

    // The names the dialog lists (any may be missing: its lists stay empty).
    struct Sources {
        DepartmentDirectory* departments = nullptr;
        DoorDirectory* doors = nullptr;
        AttendanceTables* tables = nullptr;
        DoorGroupNameList* groups = nullptr;
        bool hugeDoorGroupMode = false;
        const AreaNodeTable* nodes = nullptr;  // with many areas: the nodes whose doors are listed
        static Sources from(const MonitorEnv& env, const CMsgDoc& doc);
    };

    explicit CMsgViewSel(Sources sources, QWidget* parent = nullptr);

    void accept() override;
    // The (first key, second key) pairs behind the door combos' items (entry 0 "None").
    const std::vector<std::pair<int, int>>& doorTable() const { return m_doors; }

private:
    QCheckBox* check(uint32_t id, int value);
    bool number(QLineEdit* e, int low, int high, int& out);

    Sources m_src;
    std::vector<std::pair<int, int>> m_doors;
    QLineEdit *m_cardStart, *m_cardEnd, *m_similar;
    QDateEdit *m_dateStart, *m_dateEnd;
    QTimeEdit *m_timeStart, *m_timeEnd;
    QComboBox *m_dep1, *m_dep2, *m_group1, *m_group2;
    std::array<QComboBox*, 8> m_doorCombos{};
    std::vector<std::pair<int, QCheckBox*>> m_checks;  // in the order they are written
    QRadioButton *m_forward, *m_reverse;
    std::array<QCheckBox*, 3> m_rangeOn{};
    std::array<QLineEdit*, 3> m_rangeStart{}, m_rangeEnd{};
    std::array<QCheckBox*, 30> m_kinds{};
};
