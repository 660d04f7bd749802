#include "core/ui/CDlgBackup.h"

#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "platform/gui/GuiResources.h"
#include "platform/gui/StorePicture.h"
#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QVBoxLayout>

namespace {
constexpr int kPlays = 10;
}

CDlgBackup::CDlgBackup(CClientApp& app, std::function<int()> closeAll, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QVBoxLayout(this);

    m_anim = new QLabel(this);
    m_anim->setObjectName(QStringLiteral("1790"));
    m_anim->setAlignment(Qt::AlignCenter);
    m_anim->setMinimumSize(200, 48);
    m_anim->setAttribute(Qt::WA_TranslucentBackground);
    top->addWidget(m_anim);

    m_path = new QLabel(this);
    m_path->setObjectName(QStringLiteral("1793"));
    m_path->setFrameShape(QFrame::StyledPanel);
    m_path->setMinimumWidth(360);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(m_path);

    auto* row = new QHBoxLayout;
    struct Def {
        uint32_t id;
        uint32_t icon;
    } defs[] = {{1, 1032}, {1794, 0}, {1792, 1704}, {2, 1050}};
    for (int i = 0; i < 4; ++i) {
        auto* b = static_cast<COXBitmapButton*>(dlg::button(this, kTemplate, defs[i].id, defs[i].icon));
        m_buttons[i] = b;
        row->addWidget(b);
    }
    m_buttons[2]->SetToolTipText(QStringLiteral("Select Folder"));
    m_buttons[2]->SetToolTip(true);
    top->addLayout(row);

    connect(m_buttons[0], &QPushButton::clicked, this, &CDlgBackup::OnBackup);
    connect(m_buttons[1], &QPushButton::clicked, this, &CDlgBackup::OnRestore);
    connect(m_buttons[2], &QPushButton::clicked, this, &CDlgBackup::OnFilePath);
    connect(m_buttons[3], &QPushButton::clicked, this, &CDlgBackup::reject);

    m_folder = DataBackup::backupFolder(app.dataFolder());
    m_path->setText(m_folder);
    // Nothing may hold a store open while the files are copied; the operator is told why the
    // windows went, and that they come back.
    const int closed = closeAll ? closeAll() : 0;
    if (closed > 0) {
        auto* note = new QLabel(QStringLiteral("%1 open window(s) closed so that no data file is in use while files "
                                               "are copied. They open again when this box closes.")
                                    .arg(closed),
                                this);
        note->setObjectName(QStringLiteral("closedNote"));
        note->setWordWrap(true);
        top->insertWidget(2, note);
    }
}

CDlgBackup::~CDlgBackup()
{
    // The copy finishes (its files stay whole either way) before the dialog goes.
    if (m_thread.joinable())
        m_thread.join();
}

QString CDlgBackup::animationFile(const QString& dataFolder)
{
    if (!dataFolder.isEmpty()) {
        const QString site = DataFolder::join(dataFolder, QStringLiteral("avi/FileCopy.gif"));
        if (platform::storefile::exists(site))
            return site;
    }
    return platform::animationPath(QStringLiteral("FileCopy"));
}

void CDlgBackup::OnFilePath()
{
    if (m_running)
        return;
    const auto chosen =
        platform::ChooserService::current().folder(this, QStringLiteral("Backup Files(*.def*)"), m_folder);
    if (!chosen)
        return;
    m_folder = DataFolder::fromStored(*chosen);
    m_path->setText(m_folder);
    settings::kBackupFolder.set(m_folder);
}

void CDlgBackup::OnBackup() { start(DataBackup::Direction::Backup); }
void CDlgBackup::OnRestore() { start(DataBackup::Direction::Restore); }

void CDlgBackup::reject()
{
    // Exit waits for a running copy; the dialog closes by itself when it ends.
    if (m_running)
        return;
    stopAnimation();
    QDialog::reject();
}

void CDlgBackup::startAnimation()
{
    const QString file = animationFile(m_app.dataFolder());
    if (file.isEmpty())
        return;
    m_movie = platform::storefile::readAnimation(file, this);
    if (!m_movie->isValid()) {
        delete m_movie;
        m_movie = nullptr;
        return;
    }
    m_loops = 0;
    // Ten plays from the first frame to the last, then it stands still.
    connect(m_movie, &QMovie::frameChanged, this, [this](int frame) {
        if (frame == m_movie->frameCount() - 1 && ++m_loops >= kPlays)
            m_movie->setPaused(true);
    });
    m_anim->setMovie(m_movie);
    m_movie->start();
}

void CDlgBackup::stopAnimation()
{
    if (!m_movie)
        return;
    m_movie->stop();
    m_anim->setMovie(nullptr);
    delete m_movie;
    m_movie = nullptr;
}

void CDlgBackup::start(DataBackup::Direction direction)
{
    if (m_running)
        return;
    // The default backup folder is the data folder itself: every copy would be a no-op.
    if (DataBackup::sameFolder(m_folder, DataFolder::fromStored(m_app.dataFolder()))) {
        platform::AfxMessageBox(QStringLiteral("The backup folder %1 is the data folder itself: nothing was copied. "
                                               "Choose another folder with File Path.")
                                    .arg(m_folder),
                                platform::MB_ICONWARNING);
        return;
    }
    // Walked as the data folder is: a link put in the chosen folder's place (or below it) after
    // it was chosen is refused, never written through nor read from.
    platform::storefile::trustChosenFolder(m_folder);
    m_running = true;
    for (COXBitmapButton* b : m_buttons)
        b->setEnabled(false);
    startAnimation();
    const auto files = DataBackup::fileList(BackupPaths::fromSettings(m_app.dataFolder()), m_folder);
    BackupFileLayer* layer = m_files ? m_files : &BackupFileLayer::system();
    m_thread = std::jthread([this, files, layer, direction, journal = m_app.dataFolder()] {
        DataBackup backup(*layer);
        backup.journalFolder = journal;
        backup.progress = [this](const QString& dest) {
            QMetaObject::invokeMethod(
                this, [this, dest] { m_path->setText(dest); }, Qt::QueuedConnection);
        };
        DataBackup::Failure failure;
        const bool ok = backup.run(files, direction, &failure);
        const int copied = backup.copiedFiles();
        QMetaObject::invokeMethod(
            this,
            [this, ok, failure, direction, copied, refused = backup.refusedFiles(), leftNew = backup.leftNew()] {
                finished(ok, failure, direction, copied, refused, leftNew);
            },
            Qt::QueuedConnection);
    });
}

void CDlgBackup::finished(bool ok, DataBackup::Failure failure, DataBackup::Direction direction, int copied,
                          std::vector<DataBackup::Failure> refused, std::vector<QString> leftNew)
{
    if (m_thread.joinable())
        m_thread.join();
    stopAnimation();
    // Each file left out is named, with why: a count alone would pass it over.
    QString left;
    for (const DataBackup::Failure& r : refused)
        left += QStringLiteral("\n%1 was not copied: %2.").arg(r.path, platform::storefile::reasonText(r.error));
    const uint32_t icon = refused.empty() ? platform::MB_ICONINFORMATION : platform::MB_ICONWARNING;
    // In SQL mode the stores are the database's tables, which a restore of files leaves alone.
    const bool sql = m_app.modes().SqlDatabaseMode != 0;
    if (!ok) {
        // A failed run puts back what it had put in place: the operator is told that nothing
        // changed, or which files it could not put back.
        QString note = leftNew.empty() ? QStringLiteral("No file was copied: every file is as it was before.")
                                       : QStringLiteral(
                                             "No other file was copied; these files were copied and could "
                                             "not be put back as they were:");
        for (const QString& f : leftNew)
            note += QLatin1Char('\n') + f;
        ShowBackupFailure(failure, note);
    } else if (direction == DataBackup::Direction::Backup) {
        platform::AfxMessageBox(
            QStringLiteral("Backup finished: %1 files copied to %2").arg(copied).arg(m_folder) + left, icon);
    } else if (sql) {
        platform::AfxMessageBox(QStringLiteral("Restore finished: %1 files copied from %2 to %3. The database was "
                                               "left as it is: in SQL mode the stores are its tables.")
                                        .arg(copied)
                                        .arg(m_folder, DataFolder::fromStored(m_app.dataFolder())) +
                                    left,
                                icon);
    } else {
        platform::AfxMessageBox(QStringLiteral("Restore finished: %1 files copied from %2 to their stores in %3")
                                        .arg(copied)
                                        .arg(m_folder, DataFolder::fromStored(m_app.dataFolder())) +
                                    left,
                                icon);
    }
    // What the program loaded from the stores is read again from the restored files (a
    // failed restore may have left some new that it could not put back).
    if (direction == DataBackup::Direction::Restore)
        m_app.reloadStores();
    m_running = false;
    if (onFinished)
        onFinished(ok);
    accept();
}
