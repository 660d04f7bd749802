#pragma once
// "User Floor Edit": each user's lift floors in four banks of 16, the controllers of the 36
// lift slots, the route (direct or via a via controller), the user range, the floor files and
// the transfers to and from the lift controllers. Modal; the user editor's tool menu opens it.
#include "access/FloorFiles.h"
#include "access/FloorMaskTable.h"
#include "access/LiftTransfer.h"

#include <QDialog>

#include <array>
#include <memory>

class CClientApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

class CDlgUserFloor : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1675;
    static constexpr std::array<int, 16> kCheckIds{1436, 1438, 1441, 1444, 1446, 1448, 1450, 1452,
                                                   1454, 1456, 1458, 1460, 1462, 1464, 1466, 1468};
    static int liftListId(int slot) { return slot < 6 ? 1682 + slot : 1689 + (slot - 6); }

    CDlgUserFloor(CClientApp& app, QWidget* parent = nullptr);
    ~CDlgUserFloor() override;

    // Exit: keeps the route setting and frees the table.
    void reject() override;

    // Handlers (public so tests drive them as the buttons do).
    void OnOK();
    void OnLoadFile();
    void OnSaveText();
    void OnReadText();
    void OnWriteRange();
    void OnReadRange();
    void OnReadOne();
    void OnWriteOne();
    void OnSelectUser(int index);
    void OnShowRange(int bank);
    void OnSelectViaNode(int index);
    void OnSelectLift(int slot, int index);
    void OnSelectArea(int index);

    FloorMaskTable* table() { return m_table.get(); }
    int currentUser() const { return m_user; }
    int bank() const { return m_bank; }
    const floorfiles::LiftNames& names() const { return m_names; }

private:
    void TakeChecks();
    void TakeValues();
    void ShowUser();
    void ShowFloorNames();
    void LoadLiftNames();
    void LoadTargetFloorFile();
    void ShowRange();
    // The range boxes hold a forward range and a lift slot has a controller; otherwise said.
    bool WritableRangeOrTell();
    QString dataFolder() const;
    lift::LiftTransfer transfer();
    lift::LiftTransfer::Route route() const;

    CClientApp& m_app;
    std::unique_ptr<FloorMaskTable> m_table;
    int m_area = 0;
    int m_user = 0;
    int m_viaNode = 1;
    floorfiles::LiftSelection m_sel{};
    floorfiles::LiftNames m_names;
    uint32_t m_start = 100, m_end = 200;
    int m_bypass = 0;
    int m_bank = 0;

    QComboBox* m_users = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_card = nullptr;
    std::array<QCheckBox*, 16> m_checks{};
    std::array<QRadioButton*, 4> m_banks{};
    std::array<QLabel*, 16> m_floorNames{};
    QRadioButton* m_direct = nullptr;
    QRadioButton* m_viaRadio = nullptr;
    QComboBox* m_via = nullptr;
    std::array<QComboBox*, floorfiles::kLiftSlots> m_lifts{};
    QComboBox* m_capacity = nullptr;
    QComboBox* m_areas = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_writeRange = nullptr;
};
