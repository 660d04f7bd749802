#pragma once
// "Door Monitor Report Format Define": the title, the two column headings and the twenty
// enter and twenty exit doors of the user-status list, kept in the settings (area × 256 +
// door, 0 none). Cancel writes nothing.
#include <QDialog>

#include <array>
#include <utility>
#include <vector>

class DoorDirectory;
class QComboBox;
class QLineEdit;

class CDlgDoorMonitor : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1697;
    static constexpr size_t kMaxDoors = 4096;

    CDlgDoorMonitor(DoorDirectory* doors, bool hugeDoorGroupMode, QWidget* parent = nullptr);

    void accept() override;
    // The (area, door) entries behind items 1.. of every combo box.
    const std::vector<std::pair<int, int>>& doorList() const { return m_list; }

private:
    std::vector<std::pair<int, int>> m_list;
    std::array<QComboBox*, 20> m_enter{}, m_exit{};
    QLineEdit *m_title, *m_left, *m_right;
};
