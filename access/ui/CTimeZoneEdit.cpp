/*
 * Edits one time zone at a time out of a table held in memory, and saves, exports or downloads the
 * whole table. The controls show zone m_zone only: showZone fills them from m_table and storeZone
 * puts them back, which is why changing the zone, saving and Save As all start with storeZone.
 * m_mark records the state of the store's data that m_table was read from, and a save is checked
 * against it. A download first goes through save, and while its frames go out m_downloading keeps
 * reject from closing the window.
 */
#include "access/ui/CTimeZoneEdit.h"

#include "access/AccessText.h"
#include "access/TimeZoneFrame.h"

#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/RequiredLevels.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>

namespace {
// Indexed by the same day number that on(d) and off(d) take, so day 0 is Sunday.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

CTimeZoneEdit::CTimeZoneEdit(CClientApp& app, AccessStore& store, QWidget* frame)
    : AccessWindow(app, store, kTemplate, cmd::TimeZone, frame)
{
    setWindowTitle(res::str(10291));
    auto* g = new QGridLayout(this);
    m_zoneCombo = dlg::combo(this, 1286, 0, 63);
    m_level = dlg::combo(this, 1264, 0, 63);
    m_link = new QComboBox(this);
    m_link->setObjectName(QStringLiteral("2097"));
    // The entry's index is the link number itself: 0 for FREE, 1 to 63 for a zone and 64 for
    // __END__. storeZone writes the index straight into the record, so entries can't be reordered
    // or inserted.
    m_link->addItem(QStringLiteral("FREE ***"));
    for (int i = 1; i <= 63; ++i)
        m_link->addItem(QString::asprintf("%02d", i));
    m_link->addItem(QStringLiteral("__END__"));
    m_holiday = dlg::check(this, kTemplate, 1285);
    dlg::row(g, 0, kTemplate, 1286, m_zoneCombo);
    dlg::row(g, 1, kTemplate, 1264, m_level);
    dlg::row(g, 2, kTemplate, 2097, m_link);
    g->addWidget(m_holiday, 3, 0, 1, 2);
    for (int d = 0; d < 7; ++d) {
        m_on[d] = new QTimeEdit(this);
        m_off[d] = new QTimeEdit(this);
        m_on[d]->setObjectName(QString::number(1544 + d));
        m_off[d]->setObjectName(QString::number(1537 + d));
        for (QTimeEdit* t : {m_on[d], m_off[d]})
            t->setDisplayFormat(QStringLiteral("HH:mm"));
        g->addWidget(new QLabel(QLatin1String(kDays[d])), 4 + d, 0);
        g->addWidget(m_on[d], 4 + d, 1);
        g->addWidget(m_off[d], 4 + d, 2);
    }
    m_area = new QComboBox(this);
    m_area->setObjectName(QStringLiteral("1201"));
    // The entry's index is the area number, and an area without a name shows that number instead.
    for (int a = 0; a < 16; ++a) {
        const QString n = areaName(a);
        m_area->addItem(n.isEmpty() ? QString::asprintf("%02d", a) : n);
    }
    m_controller = new QComboBox(this);
    m_controller->setObjectName(QStringLiteral("1167"));
    // Controllers count from 1 and entries from 0, so the download adds 1 to the index: entry 0 is
    // controller 001.
    for (int c = 1; c <= 254; ++c)
        m_controller->addItem(QString::asprintf("%03d", c));
    m_files = new QComboBox(this);
    m_files->setObjectName(QStringLiteral("1175"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1353"));
    m_progress->setRange(0, 64);
    m_progress->setValue(0);
    dlg::row(g, 11, kTemplate, 1201, m_area);
    dlg::row(g, 12, kTemplate, 1167, m_controller);
    dlg::row(g, 13, kTemplate, 1175, m_files);
    g->addWidget(m_progress, 14, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1304);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306);
    QPushButton* text = dlg::button(this, kTemplate, 1308);
    QPushButton* download = dlg::button(this, kTemplate, 1333);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    for (QPushButton* b : {save, saveAs, text, download, exit})
        buttons->addWidget(b);
    g->addLayout(buttons, 15, 0, 1, 3);

    m_store.LoadTimeZones(m_table, m_mark);
    m_path = m_store.timeZonePath();
    fillFiles();
    // Below the required level the zones can still be paged through, and Exit keeps working.
    if (!canWrite(RequiredLevels::TimeZone))
        for (QPushButton* b : {save, saveAs, download, text})
            b->setEnabled(false);
    m_zone = 1;
    m_zoneCombo->setCurrentIndex(m_zone);
    showZone();

    // QComboBox::activated comes from the user's choice only. The setCurrentIndex calls in this
    // window therefore don't run OnSelectZone or OnSelectFile, and showZone has to be called by
    // hand.
    connect(m_zoneCombo, &QComboBox::activated, this, &CTimeZoneEdit::OnSelectZone);
    connect(m_files, &QComboBox::activated, this, &CTimeZoneEdit::OnSelectFile);
    connect(save, &QPushButton::clicked, this, &CTimeZoneEdit::OnSave);
    connect(saveAs, &QPushButton::clicked, this, &CTimeZoneEdit::OnSaveAs);
    connect(text, &QPushButton::clicked, this, &CTimeZoneEdit::OnSaveText);
    connect(download, &QPushButton::clicked, this, &CTimeZoneEdit::OnDownload);
    connect(exit, &QPushButton::clicked, this, &CTimeZoneEdit::reject);
}

// Lists the files that share the folder and the ending of m_path. When none of them is m_path
// itself, the box stays on its first entry.
void CTimeZoneEdit::fillFiles()
{
    const QFileInfo zone(m_path);
    m_files->clear();
    const QStringList names =
        QDir(zone.absolutePath()).entryList({QStringLiteral("*.") + zone.suffix()}, QDir::Files, QDir::Name);
    for (const QString& n : names) {
        m_files->addItem(n);
        // Compared in upper case, so a path spelled in another case than the name on disk still
        // selects its entry.
        if (n.toUpper() == zone.fileName().toUpper())
            m_files->setCurrentIndex(m_files->count() - 1);
    }
}

void CTimeZoneEdit::showZone()
{
    const TimeZoneRecord r = m_table.zone(m_zone);
    m_holiday->setChecked(r.holiday());
    // A level or link no entry shows stays as stored unless one is chosen.
    m_level->setCurrentIndex(r.level() < 64 ? r.level() : -1);
    // 64 is let through here, unlike for the level, because the link box has the extra __END__
    // entry.
    m_link->setCurrentIndex(r.link() <= 64 ? r.link() : -1);
    for (int d = 0; d < 7; ++d) {
        // Times are minutes since midnight: 510 gives 510 / 60 = 8 and 510 % 60 = 30, shown as
        // 08:30. The % 24 keeps the hour valid: 1440 would otherwise ask for hour 24, which QTime
        // does not accept.
        m_on[d]->setTime(QTime(r.on(d) / 60 % 24, r.on(d) % 60));
        m_off[d]->setTime(QTime(r.off(d) / 60 % 24, r.off(d) % 60));
    }
}

// Starts from the stored record, not from a blank one, so that a box showing no entry (index -1)
// leaves its value as it was.
void CTimeZoneEdit::storeZone()
{
    TimeZoneRecord r = m_table.zone(m_zone);
    const int link = m_link->currentIndex() >= 0 ? m_link->currentIndex() : r.link();
    // Link and holiday flag share one byte, the flag in the top bit: link 5 with the box ticked
    // gives 0x85, without it 0x05.
    r.setLinkByte(uint8_t(link | (m_holiday->isChecked() ? 0x80 : 0)));
    if (m_level->currentIndex() >= 0)
        r.setLevel(m_level->currentIndex());
    for (int d = 0; d < 7; ++d) {
        r.setOn(d, m_on[d]->time().hour() * 60 + m_on[d]->time().minute());
        r.setOff(d, m_off[d]->time().hour() * 60 + m_off[d]->time().minute());
    }
    m_table.setZone(m_zone, r);
}

void CTimeZoneEdit::OnSelectZone(int zone)
{
    // Must run before m_zone changes, or the values on screen would be written into the newly
    // chosen zone.
    storeZone();
    m_zone = std::clamp(zone, 0, 63);
    showZone();
}

void CTimeZoneEdit::OnSave() { (void)save(); }

AccessStore::SaveChoice CTimeZoneEdit::save()
{
    storeZone();
    const AccessStore::SaveChoice choice = m_store.SaveTimeZones(m_table, m_mark);
    // Reload replaces the table and the mark together, dropping the edits made here. The next save
    // is then checked against the state just read.
    if (choice == AccessStore::SaveChoice::Reload) {
        m_store.LoadTimeZones(m_table, m_mark);
        showZone();
    }
    return choice;
}

void CTimeZoneEdit::OnSaveAs()
{
    storeZone();
    const auto path = platform::ChooserService::current().saveFile(this, res::str(10291), dataFolder() + "*.zon",
                                                                   QStringLiteral("TimeZone Database(*.zon)"));
    if (!path)
        return;
    QString p = *path;
    // The ending is added before the comparison below, so that a name typed without it is compared
    // as the file that would really be written.
    if (QFileInfo(p).suffix().isEmpty())
        p += QStringLiteral(".zon");
    // Onto the store's own file, whatever its spelling, Save As is Save: checked against what this
    // window read, and asked about when another station saved since (in SQL mode the store is
    // the table, and the file a copy like any other).
    if (!m_app.modes().SqlDatabaseMode && platform::storefile::sameFile(p, m_store.timeZonePath())) {
        m_path = m_store.timeZonePath();
        (void)save();
        return;
    }
    // A copy is the bare table bytes, exactly kSize long, which is the length OnSelectFile looks
    // for. m_mark stays as it is, since the store was not written.
    m_path = p;
    platform::storefile::replace(
        p, QByteArray(reinterpret_cast<const char*>(m_table.bytes.data()), int(TimeZoneTable::kSize)));
}

void CTimeZoneEdit::OnSelectFile(int index)
{
    if (index < 0)
        return;
    // The list holds bare names, so the folder comes from the path used until now.
    const QString path = DataFolder::join(QFileInfo(m_path).absolutePath(), m_files->itemText(index));
    m_path = path;
    const auto size = platform::storefile::size(path);
    // The exact length is the only test of whether a file holds a table.
    if (size == int64_t(TimeZoneTable::kSize)) {
        AccessStore::ReadMark mark;
        const QByteArray b = platform::storefile::readMarked(path, mark).value_or(QByteArray());
        // The smaller of the two lengths bounds the copy, should the file have changed size since
        // it was measured.
        std::copy_n(b.begin(), std::min<qsizetype>(b.size(), qsizetype(TimeZoneTable::kSize)), m_table.bytes.begin());
        // The store's own file read again: what a save is checked against is what is shown now.
        if (QFileInfo(path) == QFileInfo(m_store.timeZonePath()))
            m_mark = mark;
    } else {
        // Any other file is kept aside before it becomes an empty table.
        m_table = TimeZoneTable{};
        platform::storefile::reset(path, QByteArray(int(TimeZoneTable::kSize), '\0'));
    }
    showZone();
}

void CTimeZoneEdit::OnSaveText()
{
    const auto path = platform::ChooserService::current().saveFile(
        this, res::str(10291), DataFolder::join(dataFolder(), QStringLiteral("TimeZone.txt")),
        QStringLiteral("TimeZone Text File(*.txt)"));
    if (path)
        accesstext::exportTimeZones(*path, m_table);
}

void CTimeZoneEdit::OnDownload()
{
    const int node = m_controller->currentIndex() + 1;
    // Refused before anything is saved or sent.
    if (nodeModel(m_area->currentIndex(), node) == 9) {
        platform::AfxMessageBox(QStringLiteral("The Controller cann't support Time Zone Function !"));
        return;
    }
    DownloadToController(0);
    QApplication::beep();
}

// The save comes first so that the zones sent are those just stored, and a Reload or Cancelled
// answer ends it there. The return value is true only when the download reports Done.
bool CTimeZoneEdit::DownloadToController(uint8_t converter)
{
    // The operator chose to see the other station's zones, or to save nothing: nothing is sent.
    const AccessStore::SaveChoice saved = save();
    if (saved == AccessStore::SaveChoice::Reload || saved == AccessStore::SaveChoice::Cancelled)
        return false;
    const int area = std::max(0, m_area->currentIndex());
    const int node = m_controller->currentIndex() + 1;
    const uint8_t model = nodeModel(area, node);
    const int zones = tzframe::zoneCount(model);
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy animation instead of a
    // value.
    m_progress->setRange(0, std::max(zones, 1));
    m_progress->setValue(0);
    CJsonClient* l = link();
    const auto send = [l](uint8_t a, const uint8_t* frame, uint8_t* reply, size_t cap) {
        // The first byte of a frame is passed on as its length. Without a link each send reports
        // -1, so the download sees a failed exchange and not a null pointer.
        return l ? l->SendFrameWhole(a, frame[0], frame, reply, cap, 3) : -1;
    };
    // Set before the first frame, so that an Escape or Exit handled during the download finds
    // reject already blocked.
    m_downloading = true;
    const auto result = tzframe::download(send, uint8_t(area), uint8_t(node), model, m_table, converter,
                                          [this](int i) { m_progress->setValue(i + 1); });
    // The keys and clicks that came while the frames went out (an Escape, Exit) reach a dialog
    // that still shows the download: they are let go here instead of closing it afterwards.
    QCoreApplication::processEvents();
    m_downloading = false;
    return result == tzframe::Result::Done;
}

void CTimeZoneEdit::reject()
{
    if (m_downloading)
        return;
    AccessWindow::reject();
}
