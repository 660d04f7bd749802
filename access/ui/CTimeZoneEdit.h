#pragma once
// The time-zone editor: one zone of the table at a time (link, level, holiday flag, on and off
// times of each day), the table saved to the store or another ".zon" file, exported as text
// and downloaded to one controller.
#include "access/ui/AccessWindow.h"

class QCheckBox;
class QComboBox;
class QProgressBar;
class QTimeEdit;

class CTimeZoneEdit : public AccessWindow {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1012;
    CTimeZoneEdit(CClientApp& app, AccessStore& store, QWidget* frame = nullptr);

    const TimeZoneTable& table() const { return m_table; }
    int shownZone() const { return m_zone; }
    QString zonePath() const { return m_path; }

    void OnSelectZone(int zone);
    void OnSave();
    void OnSaveAs();
    void OnSaveText();
    void OnDownload();
    void OnSelectFile(int index);
    // The table saved to the store (a file another station changed since this window read it
    // is saved, reloaded or left as the operator chooses).
    AccessStore::SaveChoice save();
    // Saves, then sends the zones the chosen controller takes; true when all went.
    bool DownloadToController(uint8_t converter);
    // Exit, Escape and the close box wait while a download runs: the dialog shows how it ended.
    void reject() override;

private:
    void showZone();
    void storeZone();
    void fillFiles();

    TimeZoneTable m_table;
    AccessStore::ReadMark m_mark;  // of the store's file as this window read it
    int m_zone = 1;
    QString m_path;
    QComboBox* m_zoneCombo;
    QComboBox* m_level;
    QComboBox* m_link;
    QCheckBox* m_holiday;
    QTimeEdit* m_on[7];
    QTimeEdit* m_off[7];
    QComboBox* m_area;
    QComboBox* m_controller;
    QComboBox* m_files;
    QProgressBar* m_progress;
    bool m_downloading = false;
};
