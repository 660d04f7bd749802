#pragma once
// "Text Format Define for Card Data Transfer": every setting of the card text export and import,
// and the times of the worker's automatic import and export. OK stores them all and has the
// worker reload its export times.
#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class TransWorker;

class DlgCardTextFormat : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 33087;  // opened by the event list's command of that id
    static constexpr uint32_t kBrowse = 2047;
    // Control ids of the dialog's own controls (slot n: kSlotBase + n, title of kind k: kTitleBase + k).
    static constexpr uint32_t kSlotBase = 2200, kTitleBase = 2230, kSpaceBase = 2260, kFolder = 2270, kFileName = 2271,
                              kStart = 2272, kEnd = 2273, kAutoImport = 2274, kImportDownload = 2275,
                              kAutoExport = 2276, kTimeBase = 2280;

    // worker: told to reload its export times on OK (may be null).
    explicit DlgCardTextFormat(QWidget* parent = nullptr, TransWorker* worker = nullptr);

    void accept() override;

private:
    void browse();

    TransWorker* m_worker;
    std::array<QComboBox*, 22> m_slots{};
    std::array<QLineEdit*, 23> m_titles{};
    std::array<QRadioButton*, 4> m_space{};
    std::array<QTimeEdit*, 8> m_times{};
    QLineEdit *m_folder = nullptr, *m_fileName = nullptr;
    QSpinBox *m_start = nullptr, *m_end = nullptr;
    QCheckBox *m_autoImport = nullptr, *m_importDownload = nullptr, *m_autoExport = nullptr;
};
