/*
 * Sends one user to each chosen controller and logs those it passes over. DownloadToTargets
 * settles the targets first, then walks areas and nodes in order; DownloadAliasBeginDate saves the
 * user and then sends only the name frames. Writing a log line also marks its controller in the
 * log, and later DownloadToTargets calls with the same log pass that controller by, so one that is
 * off-line costs one line and not one for each user.
 */
#include "users/DownloadWalk.h"

#include <cerrno>

#include "users/UserStore.h"

#include "core/AreaNodeTable.h"
#include "core/CStdioFileEx.h"
#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"

using namespace platform;

namespace {

// Families outside this list get no DownloadUserName call in either walk.
bool takesName(int model)
{
    return (model >= 5 && model <= 8) || model == 12 || model == 15 || model == 17 || model == 19 || model == 21 ||
           model == 22;
}

}  // namespace

void DownloadLog::WriteDownloadLog(int area, int node, const QString& text)
{
    const LocalTime t = Clock::current().now();
    WriteDownloadLog(area, node, text, QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second)));
}

void DownloadLog::WriteDownloadLog(int area, int node, const QString& text, const QDateTime& now)
{
    // Marked before the file is touched, so the controller is skipped even when the log cannot be
    // written. Area 2, node 5 lies at 2 × 260 + 5 = 525.
    if (area >= 0 && area < int(DownloadTargets::kAreas) && node >= 0 && node < int(DownloadTargets::kAreaBytes))
        m_skipped[size_t(area) * DownloadTargets::kAreaBytes + size_t(node)] = 1;
    const QDate d = now.date();
    const QTime t = now.time();
    const auto part = [](bool ok, int v) { return ok ? v : -1; };
    const QString line =
        QString::asprintf("(%02d:%03d) %04d-%02d-%02d %02d:%02d:%02d ", area, node, part(d.isValid(), d.year()),
                          part(d.isValid(), d.month()), part(d.isValid(), d.day()), part(t.isValid(), t.hour()),
                          part(t.isValid(), t.minute()), part(t.isValid(), t.second())) +
        text + QStringLiteral("\r\n");
    // After a refused open later lines are dropped without another try, though their controllers
    // are still marked.
    if (m_refused)
        return;
    CStdioFileEx f;
    CStdioFileEx::FileException error;
    // A log that cannot be opened is not written; the download goes on.
    if (!f.Open(m_path,
                CStdioFileEx::modeCreate | CStdioFileEx::modeNoTruncate | CStdioFileEx::modeWrite |
                    CStdioFileEx::shareDenyNone,
                &error)) {
        // Any other kind of failure leaves the flag clear, so the next line tries to open the file
        // again.
        m_refused = platform::storefile::refused(error.osError);
        return;
    }
    // modeNoTruncate keeps the earlier lines, and without this seek the new one would be written
    // over them.
    f.SeekToEnd();
    f.WriteString(line);
    f.Close();
}

bool DownloadLog::skipped(int area, int node) const
{
    return area >= 0 && area < int(DownloadTargets::kAreas) && node >= 0 && node < int(DownloadTargets::kAreaBytes) &&
           m_skipped[size_t(area) * DownloadTargets::kAreaBytes + size_t(node)] != 0;
}

bool MessageQuestions::retry(const QString& text)
{
    return MessageService::current().show(text, QString(), MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

void MessageQuestions::notice(const QString& text)
{
    MessageService::current().show(text, QString(), MB_OK | MB_ICONWARNING);
}

// Returns 1 once the walk has run, even when each controller was skipped or failed; 0 means there
// was no target at all. Bytes 0 and 255 to 259 of an area are not looked at.
int DownloadWalk::DownloadToTargets(int addr, UserRecord& rec, bool silent)
{
    const auto isTarget = [&](int a, int n) { return targets.area(a)[n] != 0; };
    int count = 0;
    for (int a = 0; a < int(DownloadTargets::kAreas); ++a)
        for (int n = 1; n <= 254; ++n)
            count += isTarget(a, n) ? 1 : 0;
    if (count == 0) {
        // Every polled controller stands in for the missing choice (not saved).
        std::array<uint8_t, DownloadTargets::kSize> bytes{};
        for (int a = 0; a < int(DownloadTargets::kAreas); ++a)
            for (int n = 1; n <= 254; ++n)
                if (table.pollNode(size_t(a), size_t(n))) {
                    bytes[size_t(a) * DownloadTargets::kAreaBytes + size_t(n)] = 1;
                    ++count;
                }
        if (count == 0) {
            ask.notice(QStringLiteral("Please Select Target Controllers on Download Page first !)"));
            return 0;
        }
        // Kept in targets, so the next call finds a choice and does not fall back again.
        targets.set(bytes);
    }
    for (int a = 0; a < int(DownloadTargets::kAreas); ++a) {
        for (int n = 1; n <= 254; ++n) {
            if (!isTarget(a, n) || log.skipped(a, n))
                continue;
            // The log line also sets the skip mark, so this controller is not tried for the next
            // users.
            if (table.pollNode(size_t(a), size_t(n)) == 0 || table.online(size_t(a), size_t(n)) != 0) {
                log.WriteDownloadLog(a, n, QString::asprintf("Controller Off line, %d download had skiped !", addr));
                continue;
            }
            // Only a negative result is a failure and leaves out the name frame; 0 still goes on
            // to it.
            if (download.DownloadUser(a, n, addr, rec, silent) < 0) {
                if (beep)
                    beep(3000, 10);
                // No second line is added when the controller was already logged during the call.
                if (failureLine && !log.skipped(a, n))
                    log.WriteDownloadLog(a, n, failureLine(addr));
                continue;
            }
            if (takesName(table.netFamily(size_t(a), size_t(n))))
                download.DownloadUserName(a, n, addr, rec, false, silent);
        }
    }
    return 1;
}

// The walk runs whatever the save returned, and the result is the save's alone. Polling, on-line
// state and skip marks play no part here, and without a chosen target nothing is sent.
int DownloadWalk::DownloadAliasBeginDate(UserStore& store, int addr, UserRecord& rec)
{
    const int saved = store.SaveUserRecord(addr, rec);
    for (int a = 0; a < int(DownloadTargets::kAreas); ++a)
        for (int n = 1; n <= 254; ++n)
            if (targets.area(a)[n] != 0 && takesName(table.netFamily(size_t(a), size_t(n))))
                download.DownloadUserName(a, n, addr, rec, true, false);
    return saved;
}
