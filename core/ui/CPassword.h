#pragma once
// Operator accounts: an administrator (level 63 with "Login Password") edits every
// operator; anybody else only their own name and password. Works on a copy of the table.
#include "core/OperatorTable.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CPassword : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1028;
    CPassword(const OperatorTable& ops, QWidget* parent = nullptr);

    const std::array<uint8_t, OperatorTable::kTableSize>& table() const { return m_copy.bytes(); }
    int selected() const { return m_selected; }
    void ShowOperator();
    int ApplyOperator();
    void OnSelectOperator(int index);

    void accept() override;

private:
    OperatorTable m_copy;
    int m_selected = 0;
    QString m_duplicateMessage;
    QComboBox* m_user;
    QComboBox* m_level;
    QLineEdit* m_name;
    QLineEdit* m_password;
    std::array<QCheckBox*, 8> m_flags{};
};
