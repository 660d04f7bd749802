/*
 * Shows the project name, the folders and the store files held in the settings, and lets the
 * operator change them. One table of rows drives it: the constructor builds a line for each row,
 * browse finds the row by its button, and showValues reads the settings back into the labels. A
 * choice goes into the settings at once, and nothing here restores the earlier values when the
 * dialog closes. Loading a project file replaces the settings as a group; saving one writes them
 * out from the settings, not from the labels.
 */
#include "core/ui/CProject.h"

#include "core/AppCommands.h"
#include "core/CClientApp.h"
#include "core/DataFolder.h"
#include "core/ProjectFile.h"
#include "core/SettingsKeys.h"
#include "core/SystemError.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Ties one setting to its label and its chooser button. With folder set, browse asks for a folder
// and ignores ext; otherwise text is the file filter, and ext serves both as the search pattern
// and as the extension added to a bare name.
struct Row {
    const settings::TextKey* key;
    uint32_t control;
    uint32_t button;  // 0: none
    bool folder;
    const char* text;  // folder: the chooser's text; file: the filter
    const char* ext;
};

// The order here is the order on screen. Control and button numbers must each be unique, since
// labels are looked up by the first and browse stops at the first row with the second. The project
// name has no button: it changes only with LoadProject and SaveProjectAs.
const Row kRows[] = {
    {&settings::kProject, 1367, 0, false, "", ""},
    {&settings::kDataPath, 1365, 1238, true, "Project Files(*.PRJ;*.TXT;*.PIC)", ""},
    {&settings::kServerFolder, 1366, 1239, true, "Event Log Files(*.MSG;*.DUT)", ""},
    {&settings::kUserCardsFile, 1335, 1232, false, "UserCards Database(*.usr)||", "usr"},
    {&settings::kDoorGroupFile, 1336, 1233, false, "DoorGroup Database(*.grp)||", "grp"},
    {&settings::kTimeZoneFile, 1337, 1234, false, "TimeZone Database(*.zon)||", "zon"},
    {&settings::kHolidayFile, 1338, 1235, false, "Holiday Database(*.hol)||", "hol"},
    {&settings::kWrkNameFile, 1339, 1236, false, "WorkTime Database(*.wrkName)||", "wrkName"},
    {&settings::kDoorNameFile, 1342, 1237, false, "DoorName Database(*.dor)||", "dor"},
    {&settings::kAccessFile, 1343, 1240, false, "Access Priority(*.acc)||", "acc"},
    {&settings::kSalaryFile, 1345, 1242, false, "Salary Database(*.sly)||", "sly"},
};

constexpr const char* kProjectFilter = "Project file(*.set)||";

}  // namespace

CProject::CProject(CClientApp& app, std::function<void()> closeEditors, QWidget* parent) : QDialog(parent), m_app(app)
{
    // No store editor may keep its own copy of a path that changes here.
    if (closeEditors)
        closeEditors();
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int r = 0;
    for (const Row& row : kRows) {
        auto* value = new QLabel(this);
        value->setObjectName(QString::number(row.control));
        value->setFrameShape(QFrame::StyledPanel);
        value->setMinimumWidth(320);
        m_values.insert(row.control, value);
        dlg::row(grid, r, kTemplate, row.control, value);
        if (row.button) {
            QPushButton* b = dlg::button(this, kTemplate, row.button, 1704);
            b->setText(QStringLiteral("..."));
            const uint32_t id = row.button;
            // The number is captured by value because the click comes long after this loop has
            // ended.
            connect(b, &QPushButton::clicked, this, [this, id] { browse(id); });
            grid->addWidget(b, r, 2);
        }
        ++r;
    }
    top->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1, 1032);
    QPushButton* load = dlg::button(this, kTemplate, 1382, 1036);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306, 1066);
    buttons->addWidget(load);
    buttons->addWidget(saveAs);
    buttons->addStretch();
    buttons->addWidget(save);
    top->addLayout(buttons);
    // Every change is in the settings already: Save only closes.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(load, &QPushButton::clicked, this, &CProject::LoadProject);
    connect(saveAs, &QPushButton::clicked, this, &CProject::SaveProjectAs);

    showValues();
    // This changes the current directory of the whole process, not just of this dialog.
    QDir::setCurrent(m_app.dataFolder());
}

// Call it after each change to the settings, as the labels don't follow them by themselves. It
// relies on the constructor having made a label for every row.
void CProject::showValues()
{
    for (const Row& row : kRows)
        m_values.value(row.control)->setText(row.key->get());
}

// An unknown control number gives an empty string.
QString CProject::shown(uint32_t controlId) const
{
    const QLabel* l = m_values.value(controlId);
    return l ? l->text() : QString();
}

void CProject::browse(uint32_t buttonId)
{
    for (const Row& row : kRows) {
        if (row.button != buttonId)
            continue;
        auto& chooser = platform::ChooserService::current();
        if (row.folder) {
            const auto chosen =
                chooser.folder(this, QString::fromLatin1(row.text), DataFolder::fromStored(row.key->get()));
            if (!chosen)
                return;
            // The chosen folder is put through the same conversion as a stored one, so the setting
            // and the folder derived from it below start from the same form.
            const QString folder = DataFolder::fromStored(*chosen);
            row.key->set(folder);
            // The keys are compared by address. A new data folder also resets this second folder
            // to its default place inside the new one, whatever it was set to before.
            if (row.key == &settings::kDataPath)
                settings::kPopGraFolder.set(DataFolder::join(folder, DataFolder::defaultPopGra()));
        } else {
            const QString ext = QString::fromLatin1(row.ext);
            const auto chosen =
                chooser.openFile(this, QString(), DataFolder::join(m_app.dataFolder(), QStringLiteral("*.") + ext),
                                 AppCommands::chooserFilter(QString::fromLatin1(row.text)));
            if (!chosen || chosen->isEmpty())
                return;
            QString path = *chosen;
            // The extension is added before the existence check, so the name tested is the name
            // stored: "staff" becomes "staff.usr" for the user cards, while "staff.old" stays as
            // typed.
            if (QFileInfo(path).suffix().isEmpty())
                path += QLatin1Char('.') + ext;
            // The chosen file must exist: a store path never names nothing.
            if (!platform::storefile::exists(path)) {
                ShowSystemError(ENOENT, path);
                return;
            }
            row.key->set(path);
        }
        showValues();
        return;
    }
}

// Reads the whole file into a local ProjectFile first and touches the settings only after a full
// load, so a cancelled or failed load leaves the old project in force.
void CProject::LoadProject()
{
    const auto chosen = platform::ChooserService::current().openFile(
        this, QString(), DataFolder::join(m_app.dataFolder(), QStringLiteral("*.set")),
        AppCommands::chooserFilter(QString::fromLatin1(kProjectFilter)));
    if (!chosen || chosen->isEmpty())
        return;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".set");
    ProjectFile project;
    int error = 0;
    switch (ProjectFile::load(path, &project, &error)) {
    case ProjectFile::LoadResult::Unreadable:
        // Nothing is created and no value changes: an empty data folder would stop the next start.
        ShowSystemError(error, path);
        return;
    case ProjectFile::LoadResult::TooShort:
        platform::MessageBox(
            QStringLiteral("%1 is not a project file: it is shorter than %2 bytes. Nothing was changed.")
                .arg(path)
                .arg(ProjectFile::kOldSize),
            path, platform::MB_OK | platform::MB_ICONERROR);
        return;
    case ProjectFile::LoadResult::Loaded: break;
    }
    // The name shown comes from the path of the file just loaded; the labels are refreshed last,
    // once both the name and the values are in the settings.
    settings::kProject.set(ProjectFile::projectName(path));
    project.toSettings();
    showValues();
}

void CProject::SaveProjectAs()
{
    const auto chosen = platform::ChooserService::current().saveFile(
        this, QString(), DataFolder::join(m_app.dataFolder(), QStringLiteral("*.set")),
        AppCommands::chooserFilter(QString::fromLatin1(kProjectFilter)));
    if (!chosen || chosen->isEmpty())
        return;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".set");
    int error = 0;
    if (!ProjectFile::save(path, ProjectFile::fromSettings(), &error)) {
        ShowSystemError(error, path);
        return;
    }
    // The project takes the new name only after the file has been written; a failed save returns
    // above and keeps the old one.
    settings::kProject.set(ProjectFile::projectName(path));
    showValues();
}
