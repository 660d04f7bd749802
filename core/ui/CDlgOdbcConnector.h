#pragma once
// The database account dialog (template 1755): name and password of the selected account,
// kept with the other account in "ODBC_Connection.dat".
#include "core/OdbcAccountFile.h"
#include "core/StorageSetup.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

class CDlgOdbcConnector : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 1755;
    static constexpr int IDC_NAME = 2220;
    static constexpr int IDC_PASSWORD = 2219;
    static constexpr int IDC_NAME_LABEL = 2221;
    static constexpr int IDC_PASSWORD_LABEL = 2222;
    static constexpr int IDC_OK = 1;
    static constexpr int IDC_CANCEL = 2;
    static constexpr int kOkIcon = 1060;  // bitmap-button icons of OK and Cancel
    static constexpr int kCancelIcon = 1061;

    // Loads the account file at path (the defaults when it is missing or of another size).
    explicit CDlgOdbcConnector(const QString& path, QWidget* parent = nullptr);
    // Works on a copy of accounts already loaded.
    explicit CDlgOdbcConnector(const OdbcAccountFile& accounts, QWidget* parent = nullptr);

    void SetSelected(int account);
    const OdbcAccountFile& Accounts() const { return m_accounts; }
    // Writes the account file; shows the system's text when it cannot.
    bool Save();

    // The prompt the storage set-up shows while a connection fails.
    static StorageSetup::AccountPrompt prompt(QWidget* parent);

    void accept() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void build();

    OdbcAccountFile m_accounts;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
};
