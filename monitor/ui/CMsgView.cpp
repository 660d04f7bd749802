#include "monitor/ui/CMsgView.h"

#include "monitor/ListColumns.h"
#include "monitor/ReportRows.h"
#include "monitor/SalaryRows.h"
#include "monitor/UserStatus.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/TransWorker.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"
#include "platform/Sound.h"
#include "platform/StoreFile.h"
#include "platform/gui/LogFont.h"

#include "res/Resources.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPaintEvent>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

template <class T, class Fallback>
T* serviceOr(CClientApp& app)
{
    static Fallback none;
    T* s = app.services().get<T>();
    return s ? s : &none;
}

// The days from one date to another, inclusive (forward, or backward when reverse).
std::vector<std::array<int, 3>> days(int y1, int m1, int d1, int y2, int m2, int d2, bool reverse = false)
{
    std::vector<std::array<int, 3>> out;
    int64_t a = platform::daysFromCivil(y1, m1, d1), b = platform::daysFromCivil(y2, m2, d2);
    if (a > b)
        b = a;  // an end before the start is the start
    for (int64_t n = a; n <= b && out.size() < 3700; ++n) {
        int y, m, d;
        platform::civilFromDays(n, y, m, d);
        out.push_back({y, m, d});
    }
    if (reverse)
        std::reverse(out.begin(), out.end());
    return out;
}

QString dutFile(const QString& folder, int y, int m, int d)
{
    return DataFolder::join(folder, DataFolder::dayDutyFileName(y, m, d));
}

// Event sounds through the platform's sound service (asynchronous, a missing file plays nothing).
// Not gated on a regular file being there: a pipe or a link in a sound's place is refused by the
// service, which tells the operator, where a gate would pass it over without a word.
struct PlatformSound : EventSoundOutput {
    void play(const QString& path) override { platform::SoundService::current().playFile(path); }
};

// The shared list font (the main frame's font description of the event lists).
struct SharedFont {
    bool loaded = false;
    platform::LogFont font;
};
SharedFont& sharedFont()
{
    static SharedFont f;
    return f;
}

}  // namespace

void CMsgView::resetSharedFont() { sharedFont() = SharedFont{}; }
void CMsgView::setSharedFont(const platform::LogFont& font)
{
    sharedFont().font = font;
    sharedFont().loaded = true;
}
bool CMsgView::sharedFontLoaded() { return sharedFont().loaded; }

void CMsgView::applySharedFont()
{
    SharedFont& shared = sharedFont();
    if (!shared.loaded) {
        const QString file = DataFolder::join(m_env.decoder.dataFolder, DataFolder::userFontFile());
        // One record at its start, whatever the file's length.
        QByteArray record(qsizetype(platform::LogFont::kRecordSize), '\0');
        const int64_t got = platform::storefile::readUpTo(file, 0, record.data(), size_t(record.size()));
        if (got < 0 && platform::storefile::refused(errno))
            platform::storefile::tellNotOpened(file, errno);
        record.truncate(qsizetype(std::max<int64_t>(got, 0)));
        platform::LogFont lf;
        if (platform::LogFont::fromRecord(record, lf)) {
            shared.font = lf;
            setFont(platform::toQFont(lf));
        } else {
            shared.font = platform::toLogFont(font());
        }
        shared.loaded = true;
    } else {
        setFont(platform::toQFont(shared.font));
    }
}

MonitorEnv MonitorEnv::fromApp(CClientApp& app, MonitorHost* host)
{
    MonitorEnv e;
    e.store = EventLogReader::appStore(app);
    e.decoder.userCapacity = app.modes().userCapacity;
    e.decoder.dutyType = app.modes().dutyType;
    e.decoder.hugeDoorGroupMode = app.modes().HugeDoorGroupMode != 0;
    e.decoder.nodeDetail = settings::kNodeDetail.get() != 0;
    e.decoder.abaNum = settings::kAbaNum.get() != 0;
    e.decoder.users = serviceOr<UserDirectory, MemoryUserDirectory>(app);
    e.decoder.departments = serviceOr<DepartmentDirectory, MemoryDepartmentDirectory>(app);
    e.decoder.doors = serviceOr<DoorDirectory, MemoryDoorDirectory>(app);
    e.decoder.dataFolder = app.dataFolder();
    e.sound = serviceOr<EventSoundOutput, PlatformSound>(app);
    e.reactions = app.services().get<EventReactionRunner>();
    e.exporter = app.services().get<AttendanceExportFactory>();
    e.rows = serviceOr<ReportRowBuilders, ReportRows>(app);
    e.plans = app.services().get<FloorPlanWindows>();
    e.services = &app.services();
    e.link = app.services().get<CJsonClient>();
    e.host = host;
    e.soundFolder = DataFolder::fromStored(settings::kSoundFolder.get());
    return e;
}

CMsgView::CMsgView(MonitorEnv env, std::unique_ptr<CMsgDoc> doc, QWidget* parent)
    : QTableView(parent),
      m_env(std::move(env)),
      m_doc(std::move(doc)),
      m_model(new EventListModel(this)),
      m_timer(new QTimer(this))
{
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    fitRowHeight();
    horizontalHeader()->setHighlightSections(false);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CMsgView::EventTimerProc);
    rebuildDecoder();
}

CMsgView::~CMsgView()
{
    m_timer->stop();
    // No box while the window goes; a failure is in the log.
    int error = 0;
    for (const auto& [path, counts] : m_doorCounts)
        doorcount::add(path, counts, &error);
}

bool CMsgView::timerActive() const { return m_timer->isActive(); }

void CMsgView::rebuildDecoder()
{
    DecoderContext ctx = m_env.decoder;
    // Rows show the users' texts from one look-up per user, until refreshNames().
    m_userCache.setSource(m_env.decoder.users);
    if (ctx.users)
        ctx.users = &m_userCache;
    ctx.query = &m_doc->query;
    ctx.viewMode = m_doc->viewMode();
    ctx.similarMarks = &m_doc->marks;
    if (!ctx.nodes)
        ctx.nodes = m_env.nodes;
    m_decoder = std::make_unique<EventDecoder>(ctx);
    m_model->setDecoder(m_decoder.get(), m_doc->viewMode() != 6);
}

void CMsgView::fitRowHeight()
{
    // Every row takes the new height, the rows already listed too.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

void CMsgView::changeEvent(QEvent* e)
{
    QTableView::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        fitRowHeight();
}

void CMsgView::paintEvent(QPaintEvent* e)
{
    const QRect area = e->rect();
    const int first = rowAt(area.top());
    if (first >= 0) {
        const int last = rowAt(area.bottom());
        lookUpUsersOfRows(first, last >= 0 ? last : m_model->rowCount() - 1);
    }
    QTableView::paintEvent(e);
}

void CMsgView::lookUpUsersOfRows(int first, int last)
{
    // Each row not decoded yet is decoded with the users not kept yet noted instead of read;
    // the noted users then come in one read, and the rows that lacked one are decoded again
    // when painted. A page of new users costs one query, not one (or two) per user. When the
    // page lacks a user, the next pages' users come in the same query: paging down through a
    // day of many users asks once every few pages.
    std::vector<int> lacking;
    m_userCache.startCollecting();
    auto collect = [&](int from, int to) {
        for (int r = from; r <= to; ++r) {
            if (m_model->isDecoded(r))
                continue;
            const size_t before = m_userCache.collectedCount();
            m_model->decodeRow(r);
            if (m_userCache.collectedCount() != before)
                lacking.push_back(r);
        }
    };
    collect(first, last);
    if (!lacking.empty())
        collect(last + 1, std::min(last + (last - first + 1) * kUserPagesAhead, m_model->rowCount() - 1));
    m_userCache.loadCollected();
    for (const int r : lacking)
        m_model->dropDecodedRow(r);
}

void CMsgView::refreshNames()
{
    m_userCache.clear();
    m_model->invalidateCells();
}

void CMsgView::OnInitialUpdate()
{
    m_countdown = settings::kWaitHiding.get() * 5;
    if (m_env.host)
        m_lastCursor = m_env.host->cursor();
    applySharedFont();
    InsertColumns();
    LoadDay();
    if (m_doc->viewMode() == 0)
        m_timer->start(kTickMs);
}

void CMsgView::InsertColumns()
{
    m_model->setColumns(listColumns(*m_doc, m_env.decoder.dutyType, m_env.decoder.hugeDoorGroupMode));
    fitColumnWidths();
}

void CMsgView::fitColumnWidths()
{
    // The widths the lists are laid out with suit the desktop's own font; a larger list font
    // widens them in proportion, and no column is narrower than its heading, so that neither
    // "Department:2" nor "CASE(1)" nor a time at 14 points is cut.
    const double scale = std::max(1.0, double(QFontMetrics(font()).averageCharWidth()) /
                                           std::max(1, QFontMetrics(QApplication::font()).averageCharWidth()));
    const auto& cols = m_model->columns();
    // A report's names (a user's, a department's, a user ID) are as long as the operator typed
    // them: those columns widen to their longest, as does the monthly list's first column, whose
    // rows after the days are labelled ("Health Ins SelfPay"). The event lists keep their widths,
    // as they may hold a million rows.
    const int mode = m_doc->viewMode();
    const bool report = mode != 0 && mode != 4;
    const QFontMetrics fm(font());
    for (size_t i = 0; i < cols.size(); ++i) {
        const int heading = horizontalHeader()->sectionSizeHint(int(i));
        int width = std::max(int(cols[i].width * scale + 0.5), heading);
        if (report && (cols[i].header == res::str(10244) || cols[i].header == res::str(10275) ||
                       cols[i].header == res::str(10338) || (mode == 2 && i == 0))) {
            for (int r = 0; r < m_model->rowCount(); ++r)
                width = std::max(width, fm.horizontalAdvance(m_model->cellText(r, int(i))) + 2 * fm.averageCharWidth());
        }
        setColumnWidth(int(i), width);
    }
}

void CMsgView::appendTextRows(std::vector<QStringList>& rows)
{
    for (const QStringList& r : rows) {
        m_model->appendText(r);
        ++m_nextRow;
    }
    rows.clear();
}

void CMsgView::LoadDay()
{
    const int mode = m_doc->viewMode();
    // A list whose live tail has begun shows again only what the tail has taken; the records
    // after it stay for the tail, which sounds, asks, mails and exports each of them once.
    const bool keepTail = m_loads > 0 && mode == 0 && (m_dayWasLive || isToday());
    m_doc->ResetList();
    m_doc->LoadQuerySettings();
    rebuildDecoder();
    m_model->beginBulk();
    m_model->clear();
    m_loaded = false;
    ++m_loads;
    if (!keepTail)
        m_dayWasLive = false;
    m_nextRow = 0;
    const std::optional<uint64_t> taken = keepTail ? std::optional<uint64_t>(m_position) : std::nullopt;
    m_position = keepTail ? m_position : 0;
    m_separators = 0;
    m_doc->totals = MonthTotals{};
    std::fill(m_doc->entryTimes.begin(), m_doc->entryTimes.end(), 0xFFFF);
    if (mode == 0 || mode == 4)
        loadEvents(mode, taken);
    else if (mode >= 1 && mode <= 7 && mode != 6)
        loadAttendance(mode);
    else if (mode == 6) {
        const UserStatusSources src{m_env.decoder.users, m_env.decoder.departments, m_env.decoder.abaNum};
        std::vector<QStringList> rows = BuildUserStatusRows(
            m_doc->path(), m_doc->query.CardStart, m_doc->query.CardEnd,
            UserStatusDoors::fromSettings(m_env.decoder.hugeDoorGroupMode), src, &m_doc->fileLength);
        appendTextRows(rows);
    }
    m_model->endBulk();
    if (mode != 0 && mode != 4)
        fitColumnWidths();
    if (m_model->rowCount() > 0)
        scrollTo(m_model->index(m_model->rowCount() - 1, 0));
    m_loaded = true;
    updateEmptyHint();
}

QString CMsgView::emptyHint() const
{
    if (m_model->rowCount() > 0)
        return {};
    const QuerySettings& q = m_doc->query;
    const QString users = QStringLiteral("users %1 to %2").arg(q.CardStart).arg(q.CardEnd);
    const bool backwards =
        std::make_tuple(q.YearEnd, q.MonthEnd, q.DayEnd) < std::make_tuple(q.YearStr, q.MonthStr, q.DayStr);
    const QString range = QString::asprintf("%04d/%02d/%02d -- ", q.YearStr, q.MonthStr, q.DayStr) +
                          (backwards ? QString::asprintf("%04d/%02d/%02d", q.YearStr, q.MonthStr, q.DayStr)
                                     : QString::asprintf("%04d/%02d/%02d", q.YearEnd, q.MonthEnd, q.DayEnd));
    switch (m_doc->viewMode()) {
    case 3:
        return QStringLiteral(
                   "No attendance of %1 in %2. This report adds up the days' attendance (Report > Daily "
                   "Report shows and makes a day's); Monitor > Options sets the dates and the users.")
            .arg(users, range);
    case 5:
        return QStringLiteral(
                   "No error and recovery events of %1 in %2. Monitor > Options sets the dates, the users "
                   "and the errors searched for.")
            .arg(users, range);
    case 6: {
        const UserStatusDoors doors = UserStatusDoors::fromSettings(m_env.decoder.hugeDoorGroupMode);
        const bool any = std::any_of(doors.enter.begin(), doors.enter.end(), [](int v) { return v != 0; }) ||
                         std::any_of(doors.exit.begin(), doors.exit.end(), [](int v) { return v != 0; });
        if (!any)
            return QStringLiteral(
                "No in or out door is chosen yet: Monitor > Monitor Format (in today's event list) "
                "chooses the doors whose passages this list shows; Monitor > Options sets the users.");
        return QStringLiteral(
                   "None of %1 has passed the chosen in and out doors today. Monitor > Monitor Format "
                   "chooses the doors; Monitor > Options sets the users.")
            .arg(users);
    }
    default: return {};
    }
}

void CMsgView::updateEmptyHint()
{
    const QString text = emptyHint();
    if (text.isEmpty()) {
        if (m_emptyHint)
            m_emptyHint->hide();
        return;
    }
    if (!m_emptyHint) {
        m_emptyHint = new QLabel(viewport());
        m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
        m_emptyHint->setWordWrap(true);
        m_emptyHint->setMargin(12);
        m_emptyHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Rows that arrive later (the live lists) take its place.
        connect(m_model, &QAbstractItemModel::rowsInserted, m_emptyHint, &QWidget::hide);
    }
    m_emptyHint->setText(text);
    m_emptyHint->setGeometry(0, 0, std::max(viewport()->width(), 480), 120);
    m_emptyHint->show();
}

void CMsgView::loadEvents(int mode, std::optional<uint64_t> taken)
{
    const QuerySettings& q = m_doc->query;
    const int fromH = q.TimeLimit ? q.HourStr : 0, fromM = q.TimeLimit ? q.MinStr : 0;
    const int toH = q.TimeLimit ? q.HourEnd : 23, toM = q.TimeLimit ? q.MinEnd : 59;
    if (mode == 0) {
        if (m_env.store.sql) {
            EventLogReader r(m_env.store, m_doc->year, m_doc->month, m_doc->day, fromH, fromM, m_doc->year,
                             m_doc->month, m_doc->day, toH, toM);
            r.SetPosition(0);
            r.setBlockRows(EventLogReader::kBulkBlockRows);
            // A row below the tail's position that the tail still owes (it committed after a
            // later row) is the tail's to show and react to, once.
            const EventLogReader* tail =
                taken && m_tail && m_tail->dayFilePath() == r.dayFilePath() ? m_tail.get() : nullptr;
            while (std::optional<EventRecord::Bytes> record = r.Query())
                if (!taken || (r.GetRecIndex() <= *taken && !(tail && tail->owes(r.GetRecIndex()))))
                    DecodeEventRecord(*record, r.GetRecIndex(), false);
            if (!taken) {
                m_position = r.GetPosition();
                // The tail goes on from the load: a row whose number the load passed before it
                // committed is the tail's to show and react to, once.
                m_tail = newTail();
                m_tail->ContinueFrom(r);
            }
            return;
        }
        const qint64 read = readDayFile(m_doc->path(), {}, taken ? qint64(*taken) : -1);
        if (!taken)
            m_position = uint64_t(std::max<qint64>(0, read));
        return;
    }
    // Several days, a separator row before each.
    for (const auto& [y, m, d] : days(q.YearStr, q.MonthStr, q.DayStr, q.YearEnd, q.MonthEnd, q.DayEnd)) {
        auto separator = [&, y = y, m = m, d = d] {
            m_model->appendText({QString::asprintf("%04d", y), QString::asprintf("  %02d/%02d", m, d)});
            ++m_separators;
            ++m_nextRow;
        };
        if (!m_env.store.sql) {
            // The day's file stays open for all its records.
            readDayFile(DataFolder::join(m_env.store.serverFolder, DataFolder::dayFileName(y, m, d)), separator);
            continue;
        }
        EventLogReader r(m_env.store, y, m, d, fromH, fromM, y, m, d, toH, toM);
        r.setBlockRows(EventLogReader::kBulkBlockRows);
        bool first = true;
        while (std::optional<EventRecord::Bytes> record = r.Query()) {
            if (first) {
                m_model->appendText({QString::asprintf("%04d", y), QString::asprintf("  %02d/%02d", m, d)});
                ++m_separators;
                ++m_nextRow;
                first = false;
            }
            DecodeEventRecord(*record, m_env.store.sql ? r.GetPosition() : r.GetPosition() - 1, false);
        }
    }
}

qint64 CMsgView::readDayFile(const QString& path, const std::function<void()>& beforeFirst, qint64 limit)
{
    QFile f;
    if (!platform::storefile::openForReading(f, path)) {
        if (platform::storefile::refused(errno))
            platform::storefile::tellNotOpened(path, errno);
        return -1;
    }
    // Whole records only; each row keeps its record number as its position.
    qint64 count = f.size() / qint64(EventRecord::kSize);
    if (count > EventRecord::kMaxDayRecords) {
        platform::storefile::tellNotOpened(path, EOVERFLOW);
        return -1;
    }
    if (limit >= 0)
        count = std::min(count, limit);
    m_model->reserve(size_t(m_model->rowCount()) + size_t(count));
    constexpr qint64 kChunk = 10000;
    std::vector<uint8_t> buf(size_t(std::min(kChunk, std::max<qint64>(count, 1))) * EventRecord::kSize);
    qint64 n = 0;
    while (n < count) {
        const qint64 want = std::min(kChunk, count - n);
        const qint64 got = f.read(reinterpret_cast<char*>(buf.data()), want * qint64(EventRecord::kSize));
        if (got < want * qint64(EventRecord::kSize))
            break;
        for (qint64 i = 0; i < want; ++i) {
            if (n + i == 0 && beforeFirst)
                beforeFirst();
            EventRecord::Bytes record;
            std::memcpy(record.data(), buf.data() + size_t(i) * EventRecord::kSize, EventRecord::kSize);
            DecodeEventRecord(record, uint64_t(n + i), false);
        }
        n += want;
    }
    return n;
}

void CMsgView::loadAttendance(int mode)
{
    CMsgDoc& doc = *m_doc;
    QuerySettings& q = doc.query;
    std::vector<QStringList> rows;
    static ReportRows plain;
    ReportRowBuilders* b = m_env.rows ? m_env.rows : &plain;
    const QString server = doc.env.serverFolder;
    auto readRecord = [&](QFile& f, int user) {
        doc.current = DutyRecord{};
        if (f.isOpen() && f.seek(qint64(user) * DutyRecord::kSize))
            f.read(reinterpret_cast<char*>(doc.current.b.data()), DutyRecord::kSize);
    };
    // A file of the older records is converted first. A list that reads one record of each
    // file opens it unbuffered: no read ahead past the record.
    // A file refused by the store layer is told once a list.
    QSet<QString> told;
    auto refusedFile = [&](const QString& path) {
        const int err = errno;
        if (platform::storefile::refused(err) && !told.contains(path)) {
            told.insert(path);
            platform::storefile::tellNotOpened(path, err);
        }
    };
    auto openDut = [&](QFile& f, const QString& path, QIODevice::OpenMode extra = {}) {
        if (!platform::storefile::openForReading(f, path, extra)) {
            refusedFile(path);
            return false;
        }
        if (f.size() != DutyRecord::kOldFileSize)
            return true;
        f.close();
        doc.ConvertDailyFile(path);
        return platform::storefile::openForReading(f, path, extra);
    };
    const int first = std::max(0, q.CardStart), last = std::min(q.CardEnd, CMsgDoc::kMarkWords - 1);
    switch (mode) {
    case 1: {
        const QString path = doc.path().endsWith(QLatin1String(".dut"), Qt::CaseInsensitive)
                                 ? doc.path()
                                 : dutFile(server, doc.year, doc.month, doc.day);
        QFile f;
        if (!doc.OpenDailyFile(path, m_reload) || !openDut(f, path)) {
            // A file refused by the store layer is told with its reason (once).
            if (const int refused = platform::storefile::otherKind(path); refused && !told.contains(path))
                platform::storefile::tellNotOpened(path, refused);
            else if (!told.contains(path))
                platform::AfxMessageBox(QStringLiteral("%1 : Open Error !").arg(path), platform::MB_OK);
            return;
        }
        for (int u = first; u <= last && b; ++u) {
            readRecord(f, u);
            b->BuildDutyRow(doc, u, rows);
            if (!rows.empty()) {
                const int row = m_model->appendText(rows.front());
                m_model->setIcon(row, reportrows::dutyRowIcon(doc.current.flags()));
                ++m_nextRow;
                rows.clear();
            }
        }
        return;
    }
    case 2: {
        for (const auto& [y, m, d] : days(q.YearStr, q.MonthStr, q.DayStr, q.YearEnd, q.MonthEnd, q.DayEnd)) {
            QFile f;
            openDut(f, dutFile(server, y, m, d), QIODevice::Unbuffered);
            readRecord(f, q.CardStart);
            const DutyRecord& r = doc.current;
            if (q.MonRepNull && !r.word(DutyRecord::kFirstPunch) && !r.word(DutyRecord::kLastPunch) && !r.status1() &&
                !r.status2())
                continue;
            if (b)
                b->BuildMonthlyUserRow(doc, y, m, d, rows);
            if (!q.MonRepShowDaily)
                rows.clear();
            appendTextRows(rows);
        }
        BuildSalaryRows(doc, q.CardStart, q.YearStr, q.MonthStr, m_model->columnCount(), rows);
        appendTextRows(rows);
        return;
    }
    case 3: {
        const size_t users = size_t(std::max(0, last - first + 1));
        std::vector<std::array<float, 30>> sums(users);
        std::vector<std::array<int, 30>> counts(users);
        for (const auto& [y, m, d] : days(q.YearStr, q.MonthStr, q.DayStr, q.YearEnd, q.MonthEnd, q.DayEnd)) {
            QFile f;
            if (!openDut(f, dutFile(server, y, m, d)))
                continue;
            for (size_t i = 0; i < users; ++i) {
                readRecord(f, first + int(i));
                const DutyRecord& r = doc.current;
                auto add = [&](size_t k, float v) {
                    sums[i][k] += v;
                    counts[i][k] += 1;
                };
                const size_t minutes[] = {DutyRecord::kWorked, DutyRecord::kLate, DutyRecord::kShort,
                                          DutyRecord::kOvertime};
                for (size_t k = 0; k < 4; ++k)
                    if (r.word(minutes[k]))
                        add(k, float(r.word(minutes[k])));
                // Statuses at or above 30 have no sum.
                if (r.status1() >= 4 && r.status1() < 30)
                    add(r.status1(), r.hours1());
                if (r.status2() >= 4 && r.status2() < 30)
                    add(r.status2(), r.hours2());
            }
        }
        for (size_t i = 0; i < users && b; ++i) {
            const int u = first + int(i);
            bool any = false;
            for (size_t k = 0; k < 30; ++k)
                any = any || (((q.dwSumRep >> k) & 1) && sums[i][k] != 0);
            if (any) {
                b->BuildSummaryRow(doc, u, sums[i], counts[i], rows);
                appendTextRows(rows);
            }
        }
        return;
    }
    case 5: {
        const auto range = days(q.YearStr, q.MonthStr, q.DayStr, q.YearEnd, q.MonthEnd, q.DayEnd, q.SearchDir == 0);
        for (int u = first; u <= last && b; ++u) {
            std::vector<uint8_t> state;  // each user's refusals pair with that user's accesses
            for (const auto& [y, m, d] : range) {
                const QString path = DataFolder::join(m_env.store.serverFolder, DataFolder::dayFileName(y, m, d));
                QFile f;
                if (!platform::storefile::openForReading(f, path)) {
                    refusedFile(path);
                    continue;
                }
                EventRecord::Bytes record;
                while (f.read(reinterpret_cast<char*>(record.data()), EventRecord::kSize) == qint64(EventRecord::kSize))
                    b->BuildSearchRow(doc, u, y, m, d, record.data(), state, rows);
                appendTextRows(rows);
            }
        }
        return;
    }
    case 7: {
        for (int u = first; u <= last && b; ++u) {
            std::array<float, 16> running{};
            if (!b->BuildInsuranceRow(doc, u, 0, 0.0f, q.YearStr, q.MonthStr, running, rows)) {
                rows.clear();
                continue;
            }
            appendTextRows(rows);
            int y = q.YearStr, m = q.MonthStr;
            for (int guard = 0; (y < q.YearEnd || (y == q.YearEnd && m <= q.MonthEnd)) && guard < 1200; ++guard) {
                // The report reads the salary files; it never creates one.
                const QString salary = salaryFilePath(doc, y, m);
                if (platform::storefile::size(salary) == 3200000) {
                    uint8_t rec[64]{};
                    if (platform::storefile::readAt(salary, qint64(u) * 64, rec, 64)) {
                        auto fl = [&](size_t off) {
                            const uint32_t v = rec::le32(rec, off);
                            float x;
                            std::memcpy(&x, &v, 4);
                            return x;
                        };
                        std::array<float, 16> month{};
                        for (size_t i = 0; i < 16; ++i)
                            month[i] = fl(i * 4);
                        for (size_t i = 0; i < 16; ++i)
                            running[i] += month[i];
                        b->BuildInsuranceRow(doc, u, 1, fl(56), y, m, month, rows);
                        appendTextRows(rows);
                    }
                }
                if (++m > 12) {
                    m = 1;
                    ++y;
                }
            }
            b->BuildInsuranceRow(doc, u, 2, 0.0f, q.YearStr, q.MonthStr, running, rows);
            appendTextRows(rows);
        }
        return;
    }
    default: return;
    }
}

void CMsgView::DecodeEventRecord(EventRecord::Bytes& record, uint64_t position, bool live)
{
    int entry = -1;
    if (!m_decoder->admit(record.data(), m_doc->entryTimes, entry))
        return;
    // "Only 199E Message" removes the row again, but only after a live event has sounded,
    // asked and mailed; a history row that would go is not made at all.
    const bool kept = m_decoder->keptByMsg199Only(record.data());
    if (!live && !kept)
        return;
    const EventRecord e(record.data());
    if (e.type() == EventRecord::kControllerEvent && e.code() == 16)
        m_doc->egressTime = platform::Clock::current().now();
    const int number = int(m_nextRow + 1);
    int row = m_model->appendRecord(record.data(), position, number, entry);
    const QuerySettings& q = m_doc->query;
    // Sorted lists: the new row moves up past the rows whose text compares greater.
    if (q.TimeSort) {
        const int to = m_model->FindInsertRow(row, EventDecoder::Time);
        if (to >= 0 && m_model->MoveRow(row, to))
            row = to;
    }
    if (q.CardOnly && q.CardSort) {
        const int to = m_model->FindInsertRow(row, EventDecoder::Num);
        if (to >= 0 && m_model->MoveRow(row, to))
            row = to;
    }
    ++m_nextRow;
    const unsigned loads = m_loads;
    if (live) {
        QPointer<CMsgView> alive(this);
        liveAfterRow(row, record, live);
        if (!alive)
            return;
    }
    // A load during the row's dialogs made the list again: the row is no longer there.
    if (!kept && m_loads == loads && row < m_model->rowCount()) {
        m_model->removeRow(row);
        --m_nextRow;
    }
}

void CMsgView::liveAfterRow(int row, EventRecord::Bytes& record, bool live)
{
    const EventListModel::Row& r = m_model->row(row);
    const DecodedRow d = m_decoder->decode(record.data(), r.number, r.entry, live);
    for (const EventReaction& x : d.reactions)
        if (x.kind == EventReaction::CountDoor)
            countDoor(record.data());
    if (m_env.reactions) {
        m_env.reactions->react(*this, row, record.data(), d);
        m_model->setRecord(row, record.data());
    }
    if (m_doc->viewMode() == 4)
        return;
    const QString time = d.cells[EventDecoder::Time];
    PlayEventSound(d.sound, d.soundFile, false, d.cells[EventDecoder::Status], time);
    if (m_env.reactions) {
        if (d.alarmConfirm && settings::kAlarmConfirm.get())
            m_env.reactions->confirm(true, record.data(), d);
        if (d.errorConfirm && settings::kErrorConfirm.get())
            m_env.reactions->confirm(false, record.data(), d);
    }
}

void CMsgView::countDoor(const uint8_t* record)
{
    const EventRecord e(record);
    const QString path =
        DataFolder::join(m_env.decoder.dataFolder, DataFolder::doorCountFile(e.year(), e.month(), e.day()));
    m_doorCounts[path].add(e.userAddress());
}

void CMsgView::saveDoorCounts()
{
    // Once a tick, whatever the tick took: a whole replacement of the file costs two flushes to
    // the disk, which one a counted event would not keep up with on a busy site. Counts that
    // could not be written stay for the next tick; the operator is told once until they are.
    for (auto it = m_doorCounts.begin(); it != m_doorCounts.end();) {
        int error = 0;
        if (doorcount::add(it->first, it->second, &error)) {
            if (m_doorCountUntold == it->first)
                m_doorCountUntold.clear();
            it = m_doorCounts.erase(it);
            continue;
        }
        if (m_doorCountUntold != it->first) {
            m_doorCountUntold = it->first;
            platform::storefile::tellSaveFailure(it->first, error);
        }
        ++it;
    }
}

void CMsgView::PlayEventSound(int kind, const QString& fileName, bool viaAlert, const QString& alertText,
                              const QString& timeText)
{
    const QString name = EventDecoder::soundFileName(kind, fileName);
    if (name.isEmpty())
        return;
    const QString path = DataFolder::join(m_env.soundFolder, name);
    if (kind == 11) {
        if (platform::storefile::exists(path)) {
            if (m_env.host)
                m_env.host->showAlert(alertText, timeText, path);
        } else if (m_env.sound) {
            m_env.sound->play(DataFolder::join(m_env.soundFolder, QStringLiteral("KX140EDI.wav")));
        }
        return;
    }
    if (viaAlert) {
        if (m_env.host)
            m_env.host->showAlert(alertText, timeText, path);
        return;
    }
    if (m_env.sound)
        m_env.sound->play(path);
}

int CMsgView::ActivateLayout(const QString& layoutName, uint16_t popFlags)
{
    FloorPlanWindows* p = m_env.plans;
    if (!p)
        return 1;
    const QStringList open = p->openPlans();
    bool found = false;
    for (const QString& s : open)
        found = found || s.compare(layoutName, Qt::CaseInsensitive) == 0;
    if (!found) {
        // At most five plan windows: the oldest one closes for the sixth.
        if (open.size() >= 5)
            p->closeOldest();
        p->open(layoutName);
    }
    // The plan asked for gets the flags, never the one that closed.
    p->flag(layoutName, popFlags, (popFlags & 1) != 0 || found);
    return 1;
}

void CMsgView::handOff()
{
    if (m_pending.empty())
        return;
    auto sem = platform::NamedSemaphore::openExisting(TransWorker::kSemaphoreName);
    if (!sem) {
        m_pending.clear();  // no worker, no export
        return;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!sem->wait(100))
            continue;
        std::unique_ptr<WorkerExportSink> sink = m_env.exporter ? m_env.exporter->makeSink() : nullptr;
        while (sink && !m_pending.empty()) {
            const auto rec = m_pending.front();
            m_pending.pop_front();
            const EventRecord e(rec);
            sink->prepare(e.year(), e.month(), e.day(), 1);
            if (e.type() == EventRecord::kControllerEvent && sink->isReaderSelected(e.node(), e.door()) &&
                sink->isAttendancePunch(e.code()))
                sink->exportEvent(rec.data(), nullptr);
        }
        m_pending.clear();
        sem->release();
        return;
    }
    // Busy: the punches wait for a later tick.
}

bool CMsgView::isToday() const
{
    const platform::LocalTime now = platform::Clock::current().now();
    return now.year == m_doc->year && now.month == m_doc->month && now.day == m_doc->day;
}

std::unique_ptr<EventLogReader> CMsgView::newTail()
{
    return std::make_unique<EventLogReader>(m_env.store, m_doc->year, m_doc->month, m_doc->day, 0, 0, m_doc->year,
                                            m_doc->month, m_doc->day, 23, 59);
}

bool CMsgView::takeNewRecords(bool& toTheEnd)
{
    toTheEnd = false;
    const QString path =
        DataFolder::join(m_env.store.serverFolder, DataFolder::dayFileName(m_doc->year, m_doc->month, m_doc->day));
    if (!m_tail || m_tail->dayFilePath() != path)
        m_tail = newTail();
    EventLogReader& reader = *m_tail;
    reader.SetPosition(m_position);
    const bool exportPunches = settings::kAttChkImmText.get() == 1;
    const unsigned loads = m_loads;
    const platform::Clock& clock = platform::Clock::current();
    const uint64_t start = clock.tickMs();
    bool taken = false;
    for (int n = 0; n < kTickRecords; ++n) {
        // A dialog of an earlier record may have let the window close or the list load again:
        // what is left waits (or goes with the window).
        if (n > 0 && (m_loads != loads || !m_heldDeletes.empty() || clock.tickMs() - start >= kTickBudgetMs))
            break;
        const uint64_t number = reader.GetPosition();
        std::optional<EventRecord::Bytes> record = reader.Query();
        if (!record) {
            toTheEnd = true;
            break;
        }
        const uint64_t next = reader.GetPosition();
        const EventRecord::Bytes asRead = *record;
        // Taken before its reactions: a load during its dialogs shows it with the history and
        // the tail does not take it again.
        m_position = next;
        QPointer<CMsgView> alive(this);
        DecodeEventRecord(*record, m_env.store.sql ? reader.GetRecIndex() : number, true);
        if (!alive)
            return taken;
        taken = true;
        // The record as its reactions left it; as read when a load came between.
        if (exportPunches)
            m_pending.push_back(m_loads == loads ? *record : asRead);
        if (m_loads != loads)
            break;  // the load has made the list and its tail again
    }
    // Once a tick, not once a row: each scroll moves the whole window's image, and a row at a
    // time that cost kept the list minutes behind a busy site.
    if (taken && m_model->rowCount() > 0) {
        executeDelayedItemsLayout();  // the scroll range takes this tick's rows first
        scrollTo(m_model->index(m_model->rowCount() - 1, 0));
    }
    return taken;
}

void CMsgView::EventTimerProc()
{
    // A confirmation dialog runs its own loop: a tick inside it does nothing.
    if (m_inTick)
        return;
    m_inTick = true;
    // A window closed during the tick is deleted only after it.
    installEventFilter(this);
    for (QObject* p = parent(); p; p = p->parent())
        p->installEventFilter(this);
    bool newEvent = false;
    if (m_loaded) {
        MonitorHost* host = m_env.host;
        const QPoint c = host ? host->cursor() : QPoint();
        if (c != m_lastCursor) {
            m_lastCursor = c;
            if (host && !host->minimized())
                m_countdown = settings::kWaitHiding.get() * 5;
        }
        const bool today = isToday();
        // A list that was live when its day ended still takes what its day file held then.
        if (m_doc->viewMode() == 0 && (today || m_dayWasLive)) {
            m_timer->stop();
            QPointer<CMsgView> alive(this);
            bool toTheEnd = false;
            newEvent = takeNewRecords(toTheEnd);
            if (!alive)
                return;
            saveDoorCounts();
            m_dayWasLive = today || !toTheEnd;
            if (newEvent)
                m_countdown = settings::kWaitHiding.get() * 5;
            handOff();
        }
        if (host) {
            if (host->minimized() && settings::kAutoPopup.get() && !host->loggedOutByMinimise() && newEvent) {
                host->restore();
                m_countdown = settings::kWaitHiding.get() * 5;
            }
            host->clearLoggedOutByMinimise();
            if (settings::kAutoHiding.get() && m_countdown != 0 && --m_countdown == 0)
                host->minimise();
        }
    }
    m_timer->start(kTickMs);
    m_inTick = false;
    for (const QPointer<QObject>& held : std::exchange(m_heldDeletes, {}))
        if (held)
            held->deleteLater();  // now from the loop that runs the ticks
}

bool CMsgView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete && m_inTick) {
        m_heldDeletes.emplace_back(watched);
        return true;
    }
    return QTableView::eventFilter(watched, event);
}
