#pragma once
// Project Files Management: the Files paths of the stores, each pointed at another file or
// folder by its browse button (written at once), and the whole set loaded from or saved as a
// project file "*.set". The store editors are closed when it opens.
#include <QDialog>
#include <QHash>
#include <QString>

#include <functional>

class CClientApp;
class QLabel;

class CProject : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1014;

    // closeEditors: closes the seven store editors through the frame (nothing when empty).
    CProject(CClientApp& app, std::function<void()> closeEditors, QWidget* parent = nullptr);

    void LoadProject();
    void SaveProjectAs();
    // The browse button of a Files value (control id of the button).
    void browse(uint32_t buttonId);
    QString shown(uint32_t controlId) const;

private:
    void showValues();

    CClientApp& m_app;
    QHash<uint32_t, QLabel*> m_values;
};
