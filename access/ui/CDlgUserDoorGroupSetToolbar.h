#pragma once
// Picks one time zone for a door: "Free" or 01 to 63.
#include <QDialog>

class QComboBox;

class CDlgUserDoorGroupSetToolbar : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1732;
    explicit CDlgUserDoorGroupSetToolbar(int zone, QWidget* parent = nullptr);
    int zone() const { return m_zone; }
    QComboBox* combo() const { return m_combo; }
    void accept() override;

private:
    QComboBox* m_combo;
    int m_zone;
};
