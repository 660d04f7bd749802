#pragma once
// The file-open dialog with a preview: below the standard controls a group box (6000), the
// "&Preview" check box (6001) and a 102 × 102 pane in which the preview object draws the
// selected file. The dialog is Qt's own (not the desktop's), so the pane can be added.
#include "widgets/CAbstractPreview.h"

#include <QFileDialog>
#include <QRect>

class QCheckBox;
class QGroupBox;

class CPreviewFileDialog : public QFileDialog {
    Q_OBJECT
public:
    CPreviewFileDialog(CAbstractPreview* preview, bool openFileDialog, const QString& defaultExtension = {},
                       const QString& fileName = {}, const QString& filter = {}, QWidget* parent = nullptr);

    // The filter as the dialog takes it: "Bitmap Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg||"
    // gives one entry per description and pattern pair; a filter without '|' stays as it is.
    static QStringList nameFilters(const QString& filter);

    // The pane (its frame included) in dialog coordinates.
    QRect previewRect() const { return m_previewRect; }
    QWidget* previewPane() const { return m_pane; }
    QCheckBox* previewCheck() const { return m_check; }
    bool previewEnabled() const { return m_previewEnabled; }

    void OnInitDone();
    void OnFileNameChange(const QString& path);
    void OnFolderChange();
    // Another filter chosen: a previewed file it no longer lists is no longer selected.
    void OnFilterChange(const QString& filter);
    void OnPreview();
    void paintPane(QPainter& p);

private:
    QGroupBox* m_group = nullptr;
    QCheckBox* m_check = nullptr;
    QWidget* m_pane = nullptr;
    QRect m_previewRect;
    bool m_previewEnabled = true;
    CAbstractPreview* m_preview;
    QString m_previewed;  // the path the preview object was last given
};
