#pragma once
// "Access Report": for one day and a range of users (optionally of some departments) writes
// who had no access event, or each user's last access event and how many there were, to
// "<yyyymmdd>Event.txt" in the data folder and opens it in the text editor. The settings are
// kept in their own section, written when the report runs.
#include "attendance/AccessReport.h"

#include <QDialog>

#include <array>

class CClientApp;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class DlgUserEvent : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1728;

    struct Sources {
        UserDirectory* users = nullptr;
        DepartmentDirectory* departments = nullptr;
        DoorDirectory* doors = nullptr;
        QString usersFile;  // checked for reading first; empty where users are not in a file
        QString serverFolder;
        QString dataFolder;
        static Sources fromApp(CClientApp& app);
    };

    explicit DlgUserEvent(Sources sources, QWidget* parent = nullptr);

    void OnPickMsgFile();
    // The controls' values to the members and the settings; false when a number is refused.
    bool SaveSettings();
    void accept() override;  // OnOK: "&Run"

    QString outputPath() const;
    int year = 2000, month = 1, day = 1;

private:
    Sources m_src;
    std::array<QComboBox*, 4> m_dep{};
    std::array<QComboBox*, 4> m_subDep{};
    QCheckBox* m_depOn;
    QCheckBox* m_subDepOn;
    QCheckBox* m_range;
    QCheckBox* m_timeLimit;
    QButtonGroup* m_kind;
    QLineEdit* m_first;
    QLineEdit* m_last;
    QTimeEdit* m_limit;
    QPushButton* m_file;
    report::AccessReportOptions m_options;
    int m_limitHour = 0, m_limitMinute = 0;
};
