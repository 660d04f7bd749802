#pragma once
// Access levels: the required level of each command group (20 combos over the 200-byte
// table) and the alarm e-mail sender's account. "Save" writes the table to the file that
// Files/Access names, "Save As" to a chosen file; "Exit" changes nothing.
#include "core/RequiredLevels.h"
#include "core/contracts/SharedStores.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class CClientApp;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class CAccess : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1024;

    CAccess(CClientApp& app, QWidget* parent = nullptr);

    void TableToControls();
    void ControlsToTable();
    void LoadEmailAccount();
    void StoreEmailAccount();
    void OnSaveAs();
    void accept() override;

    // (row, column) of each combo, in the order of their ids.
    struct Cell {
        uint32_t id;
        int row;
        int column;
    };
    static const std::vector<Cell>& cells();

private:
    bool validPort();
    CClientApp& m_app;
    RequiredLevels m_table;
    RequiredLevels m_tableRead;      // as the dialog got it: Save stores only the cells changed since
    EmailAccountFields m_emailRead;  // as loaded: Save stores only the fields changed since
    std::vector<QComboBox*> m_combos;
    QLineEdit *m_server, *m_user, *m_password, *m_from, *m_to, *m_cc;
    QCheckBox* m_auth;
    QLineEdit* m_port;
};
