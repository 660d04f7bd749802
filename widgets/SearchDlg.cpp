/*
 * Builds a small window from an animation label and a text label, then fills, centres and shows it
 * in Create(). The message travels between m_message and the text label through DoDataExchange, in
 * the direction its flag gives. The animation is looked for in the data folder first, then through
 * platform::animationPath.
 */
#include "widgets/SearchDlg.h"

#include "platform/StoreFile.h"
#include "platform/gui/GuiResources.h"
#include "platform/gui/StorePicture.h"
#include "res/Resources.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QScreen>

SearchDlg::SearchDlg(QWidget* owner, const QString& dataFolder) : QDialog(owner), m_dataFolder(dataFolder)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(res::dialogCaption(kTemplateId));
    m_animationLabel = new QLabel(this);
    m_animationLabel->setObjectName(QString::number(kAnimationId));
    m_animationLabel->setFixedSize(48, 34);
    m_animationLabel->setAlignment(Qt::AlignCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QString::number(kMessageId));
    m_text->setMinimumWidth(220);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(m_animationLabel);
    row->addWidget(m_text, 1);
}

SearchDlg::~SearchDlg() = default;

QString SearchDlg::animationFile(const QString& dataFolder)
{
    // The data folder is stored with a trailing separator, but one written by hand may lack
    // it; join the parts properly either way (and accept a Windows-style folder).
    QString folder = dataFolder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.isEmpty()) {
        // filePath adds a separator where one is lacking, so data/site and data/site/ both give
        // data/site/avi/Search.gif.
        const QString site = QDir(folder).filePath(QStringLiteral("avi/Search.gif"));
        if (platform::storefile::exists(site))
            return site;
    }
    return platform::animationPath(QStringLiteral("Search"));
}

bool SearchDlg::Create()
{
    // Once detached, the dialog is no longer deleted with its owner. Passing the flags keeps it a
    // dialog window, and this comes before show() because setParent hides the widget.
    if (parentWidget())
        setParent(nullptr, windowFlags());
    onInitDialog();
    show();
    return true;
}

void SearchDlg::onInitDialog()
{
    // The text goes in before adjustSize() below, so the window is sized for it.
    DoDataExchange(false);
    m_animationArea = m_animationLabel->rect();
    const QString file = animationFile(m_dataFolder);
    if (!file.isEmpty()) {
        auto* movie = platform::storefile::readAnimation(file, m_animationLabel);
        // An animation that cannot be read leaves m_movie null and the label empty; the dialog
        // still opens.
        if (movie->isValid()) {
            m_movie = movie;
            m_animationLabel->setMovie(movie);
            movie->start();  // loops without end
        } else {
            delete movie;
        }
    }
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
}

void SearchDlg::DoDataExchange(bool saveAndValidate)
{
    // True overwrites m_message with the label's text, so UpdateData() without an argument loses a
    // message just set.
    if (saveAndValidate)
        m_message = m_text->text();
    else
        m_text->setText(m_message);
}

bool SearchDlg::UpdateData(bool saveAndValidate)
{
    DoDataExchange(saveAndValidate);
    return true;
}

void SearchDlg::DestroyWindow() { close(); }

QMovie* SearchDlg::animation() const { return m_movie; }
QLabel* SearchDlg::animationControl() const { return m_animationLabel; }
QRect SearchDlg::animationArea() const { return m_animationArea; }
