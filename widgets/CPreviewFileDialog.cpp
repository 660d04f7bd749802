#include "widgets/CPreviewFileDialog.h"

#include "platform/gui/Choosers.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QStyle>

namespace {

// The pane: a sunken frame, and inside it what the preview object draws.
class PreviewPane : public QWidget {
public:
    PreviewPane(CPreviewFileDialog* dialog, QWidget* parent) : QWidget(parent), m_dialog(dialog) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        m_dialog->paintPane(p);
    }

private:
    CPreviewFileDialog* m_dialog;
};

}  // namespace

CPreviewFileDialog::CPreviewFileDialog(CAbstractPreview* preview, bool openFileDialog, const QString& defaultExtension,
                                       const QString& fileName, const QString& filter, QWidget* parent)
    : QFileDialog(parent), m_preview(preview)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (!defaultExtension.isEmpty())
        setDefaultSuffix(defaultExtension);
    if (!filter.isEmpty())
        setNameFilters(nameFilters(filter));
    if (!fileName.isEmpty())
        selectFile(fileName);
    OnInitDone();
    platform::fitFileChooserColumns(*this);
    connect(this, &QFileDialog::currentChanged, this, &CPreviewFileDialog::OnFileNameChange);
    connect(this, &QFileDialog::directoryEntered, this, [this] { OnFolderChange(); });
    connect(this, &QFileDialog::filterSelected, this, &CPreviewFileDialog::OnFilterChange);
}

QStringList CPreviewFileDialog::nameFilters(const QString& filter)
{
    if (!filter.contains(QLatin1Char('|')))
        return {filter};
    QString text = filter;
    if (const int end = text.indexOf(QStringLiteral("||")); end >= 0)
        text = text.left(end);
    const QStringList parts = text.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString desc = parts[i].trimmed();
        const QString patterns =
            i + 1 < parts.size() ? parts[i + 1].trimmed().replace(QLatin1Char(';'), QLatin1Char(' ')) : QString();
        if (desc.isEmpty() && patterns.isEmpty())
            continue;
        // The dialog filters by the last parenthesised list: the description keeps its own
        // when it is the pattern, else the pattern follows it.
        if (patterns.isEmpty() || desc.endsWith(QStringLiteral("(%1)").arg(patterns)))
            out << desc;
        else
            out << QStringLiteral("%1 (%2)").arg(desc.isEmpty() ? patterns : desc, patterns);
    }
    return out;
}

void CPreviewFileDialog::OnInitDone()
{
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (!grid)
        return;
    // The group box marks the place; the check box and the pane sit below it at fixed offsets.
    auto* holder = new QWidget(this);
    m_group = new QGroupBox(holder);
    m_group->setObjectName(QStringLiteral("6000"));
    const QRect r(0, 0, 160, 8);
    m_group->setGeometry(r);
    m_check = new QCheckBox(tr("&Preview"), holder);
    m_check->setObjectName(QStringLiteral("6001"));
    m_check->setGeometry(QRect(QPoint(r.left() + 40, r.bottom() + 15), QPoint(r.right(), r.bottom() + 35)));
    m_check->setChecked(m_previewEnabled);
    connect(m_check, &QCheckBox::toggled, this, [this] { OnPreview(); });
    m_pane = new PreviewPane(this, holder);
    m_pane->setObjectName(QStringLiteral("preview"));
    m_pane->setGeometry(r.left() + 15, r.bottom() + 45, 102, 102);
    holder->setFixedSize(r.width() + 2, r.bottom() + 45 + 102 + 4);
    grid->addWidget(holder, grid->rowCount(), 0, 1, grid->columnCount());
    m_previewRect = QRect(r.left() + 15, r.bottom() + 45, 102, 102);
}

void CPreviewFileDialog::OnFileNameChange(const QString& path)
{
    // After a folder change Qt's notice names no file (the pane stays empty), so no
    // selection is skipped: skipping one would lose the operator's first click instead.
    if (!m_previewEnabled || !m_preview)
        return;
    m_preview->SetPreviewFile(path);
    m_previewed = path;
    if (m_pane)
        m_pane->update();
}

void CPreviewFileDialog::OnFolderChange()
{
    if (m_preview)
        m_preview->SetPreviewFile(QString());
    m_previewed.clear();
    if (m_pane)
        m_pane->update();
}

void CPreviewFileDialog::OnFilterChange(const QString& filter)
{
    // The list goes by the patterns in the filter's last parentheses ("JPEG Files (*.jpg)").
    const qsizetype open = filter.lastIndexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    const QStringList listed = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (m_previewed.isEmpty() || listed.isEmpty() || QDir::match(listed, QFileInfo(m_previewed).fileName()))
        return;
    // Qt's list drops the file without a selection notice: the pane empties here.
    OnFolderChange();
}

void CPreviewFileDialog::OnPreview()
{
    m_previewEnabled = m_check && m_check->isChecked();
    if (m_pane)
        m_pane->update();
}

void CPreviewFileDialog::paintPane(QPainter& p)
{
    const QRect r(0, 0, m_pane->width(), m_pane->height());
    const QPalette& pal = palette();
    p.fillRect(r, pal.color(QPalette::Window));
    // Sunken: shadow on top and left, highlight on bottom and right.
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    if (!m_previewEnabled || !m_preview)
        return;
    p.save();
    p.setClipRect(r.adjusted(1, 1, -1, -1));
    m_preview->DrawPreview(p, 1, 1, r.width() - 2, r.height() - 2);
    p.restore();
}
