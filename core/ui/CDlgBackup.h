#pragma once
// Backup and restore of the File System Mode stores: the backup folder, the two runs and the
// copy animation. The copy runs on a thread of its own while the dialog stays responsive; the
// editors and documents that could hold a store are closed first (through the frame).
#include "core/DataBackup.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class CClientApp;
class COXBitmapButton;
class QLabel;
class QMovie;

class CDlgBackup : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1704;

    // closeAll: the frame's CloseEditorsAndDocuments, or what it closed just before (nothing when
    // empty); it returns how many windows closed, which the dialog then tells the operator.
    CDlgBackup(CClientApp& app, std::function<int()> closeAll, QWidget* parent = nullptr);
    ~CDlgBackup() override;

    // The copy clip: the data folder's "avi/FileCopy.gif", else the built-in one; empty when
    // neither exists.
    static QString animationFile(const QString& dataFolder);

    void OnBackup();
    void OnRestore();
    void OnFilePath();

    bool running() const { return m_running; }
    QMovie* movie() const { return m_movie; }
    const QString& backupFolder() const { return m_folder; }
    // For tests: the file layer the copies use.
    void setFileLayer(BackupFileLayer* files) { m_files = files; }
    // Runs when a copy run has ended (after its message and reload), before the dialog closes.
    std::function<void(bool ok)> onFinished;

    void reject() override;

private:
    void start(DataBackup::Direction direction);
    // refused: the sources left out, being links or no regular files.
    void finished(bool ok, DataBackup::Failure failure, DataBackup::Direction direction, int copied,
                  std::vector<DataBackup::Failure> refused, std::vector<QString> leftNew);
    void startAnimation();
    void stopAnimation();

    CClientApp& m_app;
    QString m_folder;
    QLabel* m_path = nullptr;  // 1793
    QLabel* m_anim = nullptr;  // 1790
    QMovie* m_movie = nullptr;
    COXBitmapButton* m_buttons[4] = {};
    BackupFileLayer* m_files = nullptr;
    std::jthread m_thread;
    bool m_running = false;
    int m_loops = 0;
};
