/*
 * Asks the person for files, folders, colours and fonts through whichever service g_current points
 * to, or g_real when it is null. The real service's file choosers all go through runFileChooser,
 * which sets up one dialog, widens its columns and turns a cancel into nullopt. The scripted
 * service installs itself for its lifetime and takes its replies from a queue in next(), which
 * also records the request.
 */
#include "platform/gui/Choosers.h"

#include <QColorDialog>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
ChooserService g_real;
std::atomic<ChooserService*> g_current{nullptr};

// An empty path from a Qt dialog stands for a cancel here.
std::optional<QString> nonEmpty(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); }

// A file chooser that puts the name accepted to a refusal before its own handling of it (the
// question whether to replace a file that exists among it).
class RefusingChooser : public QFileDialog {
public:
    RefusingChooser(QWidget* parent, const QString& caption, const QString& startPath, const QString& filter,
                    const ChooserService::Refusal& refuse)
        : QFileDialog(parent, caption, startPath, filter), m_refuse(refuse)
    {}
    // Runs when the person confirms, before Qt's replace question. A refusal ends the dialog
    // through reject, so exec does not return Accepted and runFileChooser gives nullopt.
    void accept() override
    {
        // The default suffix is already on this name: with "xlsx" set, a typed "report" arrives as
        // "report.xlsx".
        const QString chosen = selectedFiles().value(0);
        if (m_refuse && acceptMode() == AcceptSave && !chosen.isEmpty() && !QFileInfo(chosen).isDir() &&
            m_refuse(chosen)) {
            reject();
            return;
        }
        QFileDialog::accept();
    }

private:
    ChooserService::Refusal m_refuse;
};

// A file chooser run as the static calls run it (start folder and file split from startPath).
std::optional<QString> runFileChooser(QWidget* parent, const QString& caption, const QString& startPath,
                                      const QString& filter, bool save, QString* chosenFilter = nullptr,
                                      const ChooserService::Refusal& refuse = {})
{
    RefusingChooser chooser(parent, caption, startPath, filter, refuse);
    // A system's own chooser asks its replace question before the name comes back to us. A name
    // typed without an extension gets the filter's before it is refused or asked about: given
    // after the chooser, it would name a file nobody was asked to replace.
    if (refuse) {
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        // For "Excel (*.xlsx);;Text (*.csv)" the part before ";;" is "Excel (*.xlsx)", and the
        // suffix set is "xlsx".
        chooser.setDefaultSuffix(ChooserService::filterSuffix(filter.section(QStringLiteral(";;"), 0, 0)));
    }
    chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Its widgets may be made as it opens.
    QTimer::singleShot(0, &chooser, [&chooser] { fitFileChooserColumns(chooser); });
    // exec runs its own event loop, and the zero timer above fires in it.
    if (chooser.exec() != QDialog::Accepted)
        return std::nullopt;
    // Set after acceptance alone, so a cancel leaves the caller's string as it was.
    if (chosenFilter)
        *chosenFilter = chooser.selectedNameFilter();
    return nonEmpty(chooser.selectedFiles().value(0));
}
}  // namespace

// Columns 1 and 3 of the file tree are the size and the date. Each becomes as wide as the largest
// of its current width, its sample texts with margins and its header label; then the dialog grows
// by what the view lacks.
void fitFileChooserColumns(QFileDialog& chooser)
{
    auto* view = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return;  // the system's own chooser
    const QFontMetrics fm(view->font());
    const QLocale locale = QLocale::system();
    int widest = 0;
    // The samples after the first sit just under a multiple of 1023 units, where the number is
    // long: 1023 * 1024 - 11 is 1,047,541 bytes, about 1022.99 KiB.
    for (qint64 bytes : {qint64(1023), qint64(1023) * 1024 - 11, qint64(1023) * 1024 * 1024 - 11,
                         qint64(1023) * 1024 * 1024 * 1024 - 11})
        widest = std::max(widest, fm.horizontalAdvance(locale.formattedDataSize(bytes)));
    // The cell's margins on both sides and the header's own sort mark.
    const int margins = 4 * fm.averageCharWidth();
    QHeaderView* header = view->header();
    header->resizeSection(1, std::max({header->sectionSize(1), widest + margins, header->sectionSizeHint(1)}));
    // Date Modified: the longest date and time the system's short form gives (two-digit days,
    // months and hours, the longest month name where it spells them).
    int widestDate = 0;
    // Day 28 exists in each month, and all twelve are measured because month names differ in
    // width.
    for (int month = 1; month <= 12; ++month)
        widestDate =
            std::max(widestDate, fm.horizontalAdvance(locale.toString(
                                     QDateTime(QDate(2026, month, 28), QTime(22, 58, 58)), QLocale::ShortFormat)));
    const int date = std::max({header->sectionSize(3), widestDate + margins, header->sectionSizeHint(3)});
    header->resizeSection(3, date);
    // The chooser widens (within its screen) until the view holds every column, the date last.
    int used = 0;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c))
            used += header->sectionSize(c);
    // Columns of 700 in a viewport of 520 lack 180: a chooser 800 wide becomes 980, or 900 on a
    // screen with that much room.
    const int missing = used - view->viewport()->width();
    if (missing > 0) {
        const QScreen* screen = chooser.screen();
        // With no screen known, room equals the width wanted and limits nothing.
        const int room = screen ? screen->availableGeometry().width() : chooser.width() + missing;
        chooser.resize(std::min(chooser.width() + missing, room), chooser.height());
    }
}

// The pointer is read anew on each call, so an install takes effect at the next call. Don't keep
// the reference beyond the life of an installed service.
ChooserService& ChooserService::current()
{
    ChooserService* s = g_current.load();
    return s ? *s : g_real;
}

void ChooserService::install(ChooserService* service) { g_current.store(service); }

std::optional<QString> ChooserService::openFile(QWidget* parent, const QString& caption, const QString& startPath,
                                                const QString& filter)
{
    return runFileChooser(parent, caption, startPath, filter, false);
}

std::optional<QString> ChooserService::saveFile(QWidget* parent, const QString& caption, const QString& startPath,
                                                const QString& filter)
{
    return runFileChooser(parent, caption, startPath, filter, true);
}

std::optional<ChooserService::SaveChoice> ChooserService::saveFileChoice(QWidget* parent, const QString& caption,
                                                                         const QString& startPath,
                                                                         const QString& filter)
{
    QString chosenFilter;
    const std::optional<QString> path = runFileChooser(parent, caption, startPath, filter, true, &chosenFilter);
    if (!path)
        return std::nullopt;
    return SaveChoice{*path, chosenFilter};
}

std::optional<QString> ChooserService::saveFileUnlessRefused(QWidget* parent, const QString& caption,
                                                             const QString& startPath, const QString& filter,
                                                             const Refusal& refuse)
{
    // An empty refuse makes this the same as saveFile: the chooser may be the system's own, and no
    // name is checked.
    return runFileChooser(parent, caption, startPath, filter, true, nullptr, refuse);
}

QString ChooserService::filterSuffix(const QString& entry)
{
    // "Excel File(xlsx) (*.xlsx)" gives "xlsx" and "All (*.*)" gives nothing. The match stops at
    // the next dot, so "*.tar.gz" gives "tar".
    static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
    const QRegularExpressionMatch m = pattern.match(entry);
    return m.hasMatch() ? m.captured(1) : QString();
}

std::optional<QString> ChooserService::saveFileWithSuffix(QWidget* parent, const QString& caption,
                                                          const QString& startPath, const QString& filter)
{
    // The call is virtual, so a scripted answer gets its suffix by the same steps as a real one.
    std::optional<SaveChoice> chosen = saveFileChoice(parent, caption, startPath, filter);
    if (!chosen || chosen->path.isEmpty())
        return std::nullopt;
    const QFileInfo info(chosen->path);
    // Text after the last dot counts as an extension: "report.2" stays as it is, while "report"
    // goes on to get one.
    if (!info.suffix().isEmpty() || info.isDir())
        return chosen->path;
    // When no chosen filter is reported, the first entry decides the suffix.
    const QString entry = chosen->filter.isEmpty() ? filter.section(QStringLiteral(";;"), 0, 0) : chosen->filter;
    const QString suffix = filterSuffix(entry);
    return suffix.isEmpty() ? chosen->path : chosen->path + QLatin1Char('.') + suffix;
}

std::optional<QString> ChooserService::folder(QWidget* parent, const QString& caption, const QString& startFolder)
{
    return nonEmpty(QFileDialog::getExistingDirectory(parent, caption, startFolder));
}

std::optional<QColor> ChooserService::color(QWidget* parent, const QColor& initial)
{
    const QColor c = QColorDialog::getColor(initial, parent);
    return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
}

std::optional<QFont> ChooserService::font(QWidget* parent, const QFont& initial)
{
    // A cancel gives back the initial font, so ok is what tells it from a choice.
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial, parent);
    return ok ? std::optional<QFont>(f) : std::nullopt;
}

// The previous service is stored before install replaces it. Scripted services may nest, but must
// be destroyed in the reverse order of their creation, or the wrong one is restored.
ScriptedChooserService::ScriptedChooserService() : m_previous(g_current.load()) { install(this); }

ScriptedChooserService::~ScriptedChooserService() { install(m_previous); }

void ScriptedChooserService::answer(Answer a)
{
    std::lock_guard l(m_mutex);
    m_answers.push_back(std::move(a));
}

std::vector<ScriptedChooserService::Request> ScriptedChooserService::requests() const
{
    std::lock_guard l(m_mutex);
    return m_requests;
}

// A request takes one answer, first in first out, and is recorded even when the queue is empty.
// One lock covers both steps, so records and answers keep the same order when threads ask at once.
ScriptedChooserService::Answer ScriptedChooserService::next(Kind kind, const QString& caption, const QString& start,
                                                            const QString& filter)
{
    std::lock_guard l(m_mutex);
    m_requests.push_back({kind, caption, start, filter});
    if (m_answers.empty())
        return std::monostate{};  // nobody scripted an answer: cancel
    Answer a = std::move(m_answers.front());
    m_answers.pop_front();
    return a;
}

std::optional<QString> ScriptedChooserService::openFile(QWidget*, const QString& caption, const QString& startPath,
                                                        const QString& filter)
{
    // The answer is spent even when its type does not fit: a colour queued for this call reads as
    // a cancel.
    auto a = next(Kind::OpenFile, caption, startPath, filter);
    if (auto* s = std::get_if<QString>(&a))
        return *s;
    return std::nullopt;
}

std::optional<QString> ScriptedChooserService::saveFile(QWidget*, const QString& caption, const QString& startPath,
                                                        const QString& filter)
{
    auto a = next(Kind::SaveFile, caption, startPath, filter);
    if (auto* s = std::get_if<QString>(&a))
        return *s;
    // A full SaveChoice serves here too; its filter is dropped.
    if (auto* c = std::get_if<SaveChoice>(&a))
        return c->path;
    return std::nullopt;
}

std::optional<ChooserService::SaveChoice> ScriptedChooserService::saveFileChoice(QWidget*, const QString& caption,
                                                                                 const QString& startPath,
                                                                                 const QString& filter)
{
    auto a = next(Kind::SaveFile, caption, startPath, filter);
    if (auto* c = std::get_if<SaveChoice>(&a))
        return *c;
    if (auto* s = std::get_if<QString>(&a))
        return SaveChoice{*s, filter.section(QStringLiteral(";;"), 0, 0)};
    return std::nullopt;
}

std::optional<QString> ScriptedChooserService::saveFileUnlessRefused(QWidget* parent, const QString& caption,
                                                                     const QString& startPath, const QString& filter,
                                                                     const Refusal& refuse)
{
    // next has released the lock by now, so refuse may itself use this service. The request stays
    // recorded even if the name is then refused.
    std::optional<QString> chosen = saveFile(parent, caption, startPath, filter);
    if (chosen && refuse && refuse(*chosen))
        return std::nullopt;
    return chosen;
}

std::optional<QString> ScriptedChooserService::folder(QWidget*, const QString& caption, const QString& startFolder)
{
    auto a = next(Kind::Folder, caption, startFolder);
    if (auto* s = std::get_if<QString>(&a))
        return *s;
    return std::nullopt;
}

std::optional<QColor> ScriptedChooserService::color(QWidget*, const QColor& initial)
{
    // The initial colour is recorded as text, red as "#ff0000".
    auto a = next(Kind::Color, {}, initial.name());
    if (auto* c = std::get_if<QColor>(&a))
        return *c;
    return std::nullopt;
}

std::optional<QFont> ScriptedChooserService::font(QWidget*, const QFont& initial)
{
    auto a = next(Kind::Font, {}, initial.toString());
    if (auto* f = std::get_if<QFont>(&a))
        return *f;
    return std::nullopt;
}

}  // namespace platform
