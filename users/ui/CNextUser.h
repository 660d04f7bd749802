#pragma once
// The previous or next user from a short list (template 1026): the caller sets the step, the
// start address and the two filters before it opens; the dialog ends with the chosen address.
#include <QDialog>

class CClientApp;
class QComboBox;

class CNextUser : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1026;

    explicit CNextUser(CClientApp& app, QWidget* parent = nullptr);

    int step = 1;
    int start = 0;
    bool onlyActive = false;
    bool onlyNamed = false;

    // Fills the list (the users store, in either storage mode); run by exec().
    void OnInitDialog();
    void OnOK();
    int chosenAddress() const { return m_chosen; }
    int exec() override;

private:
    CClientApp& m_app;
    QComboBox* m_list = nullptr;
    int m_chosen = 0;
};
