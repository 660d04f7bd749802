#pragma once
// The About box: the program's icon, title and version, and the storage mode in use.
#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1008;
    static constexpr const char* kProgram = "DorielClientSQL";
    static constexpr const char* kVersion = "10.3";
    static constexpr int kBuild = 220503;

    CAboutDlg(bool sqlMode, QWidget* parent = nullptr);
    QString modeText() const;

private:
    QLabel* m_mode = nullptr;  // 1322
};
