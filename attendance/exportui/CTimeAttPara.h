#pragma once
// "Time Attendance Format Define": every parameter of the attendance text export, read from
// section Settings when it opens, written back (and into the application's export options)
// by "Save Parameters", "Save File" and "Transfer Now"; "Exit" writes nothing. "Save File"
// and "Load File" keep a whole set in a parameter file.
#include "attendance/AttendanceOptionsStore.h"
#include "attendance/TimeAttParams.h"

#include <QDialog>

#include <array>
#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimeEdit;
class CClientApp;

class CTimeAttPara : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1694;
    enum Id : int {
        BeginDate = 1534,
        EndDate = 1533,
        DateFormat = 2061,
        TimeFormat = 2062,
        ItemSpace = 2063,
        FolderButton = 1934,
        FileName = 1809,
        Symbol = 1823,
        FileHead = 2094,
        DailyTime = 1842,
        RepeatTime = 1853,
        Department = 1203,
        Progress = 1380,
        SaveParameters = 1304,
        SaveFile = 2108,
        LoadFile = 2109,
    };
    static constexpr std::array<int, 9> kDoorCombos{2056, 2057, 2058, 2059, 2075, 2076, 2077, 2078, 2079};
    static constexpr std::array<int, 10> kItemCombos{1803, 1804, 1805, 1806, 1807, 1808, 1814, 1834, 1836, 1837};
    static constexpr std::array<int, 12> kZonePickers{2060, 2064, 2065, 2066, 2067, 2068,
                                                      2069, 2070, 2071, 2072, 2073, 2074};

    // What the dialog looks up and where "Save" puts the options.
    struct Services {
        std::function<QString(int area, int door)> doorName;
        std::function<QString(int number)> department;  // first level, 0..499
        int hugeDoorGroupMode = 0;
        AttendanceOptionsStore* options = nullptr;
        static Services fromApp(CClientApp& app);
    };
    struct DoorChoice {
        int area, door;
    };

    explicit CTimeAttPara(Services services, QWidget* parent = nullptr);

    void SaveToProfile();
    void OnBrowsePath();
    void SaveParamFile();
    void LoadParamFile();
    void ApplyToOptions();

    const TimeAttParams& values() const { return m_v; }
    const std::vector<DoorChoice>& doorChoices() const { return m_doors; }
    // The item texts of the ten order lists, by code.
    static QString itemText(int code);

public slots:
    void accept() override;

private:
    void build();
    void OnInitDialog();
    void fitToScreen();
    // true: controls to values; false: values to controls.
    void DoDataExchange(bool save);
    void showValues();

    Services m_s;
    TimeAttParams m_v;
    std::vector<DoorChoice> m_doors;
    QDateEdit* m_begin = nullptr;
    QDateEdit* m_end = nullptr;
    QComboBox* m_dateFormat = nullptr;
    QComboBox* m_timeFormat = nullptr;
    QComboBox* m_itemSpace = nullptr;
    QComboBox* m_department = nullptr;
    QButtonGroup* m_gregorian = nullptr;
    QButtonGroup* m_nodeCode = nullptr;
    QButtonGroup* m_wgFormat = nullptr;
    std::array<QLineEdit*, 8> m_duty{};
    QLineEdit* m_weekTable = nullptr;
    QLineEdit* m_leading = nullptr;
    QLineEdit* m_falling = nullptr;
    std::array<QLineEdit*, 5> m_userStr{};
    QLineEdit* m_fileName = nullptr;
    QLineEdit* m_symbol = nullptr;
    QLineEdit* m_fileHead = nullptr;
    QPushButton* m_folder = nullptr;
    QTimeEdit* m_dailyTime = nullptr;
    QTimeEdit* m_repeatTime = nullptr;
    std::array<QTimeEdit*, 12> m_zones{};
    std::array<QComboBox*, 9> m_doorCombo{};
    std::array<QComboBox*, 10> m_itemCombo{};
    QProgressBar* m_progress = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    struct Check {
        QCheckBox* box;
        int TimeAttParams::*value;
    };
    std::vector<Check> m_checks;
};
