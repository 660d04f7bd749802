#pragma once
// The log-in dialog: name and password; "&Login" ends it only when they match an operator,
// and says so in the box when they do not.
#include <QDialog>

class OperatorTable;
class QLabel;
class QLineEdit;

class CLogin : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1022;
    CLogin(OperatorTable& ops, QWidget* parent = nullptr);
    // Checks the typed name and password; 1 and the current operator set, or 0.
    int CheckDialogLogin();

private:
    OperatorTable& m_ops;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLabel* m_refused;
};
