#include "platform/XlsxWorkbook.h"

#include "platform/AtomicFile.h"
#include "platform/StoreFile.h"

#include <xlsxwriter.h>

#include <QList>

namespace platform {

namespace {

thread_local QString g_createError;

QString lxwText(lxw_error e) { return QString::fromUtf8(lxw_strerror(e)); }

// Cuts to n characters (code points), never inside a surrogate pair.
QString cutCharacters(const QString& s, int n)
{
    int units = 0, chars = 0;
    while (units < s.size() && chars < n) {
        units += (s.at(units).isHighSurrogate() && units + 1 < s.size()) ? 2 : 1;
        ++chars;
    }
    return s.left(units);
}

int characters(const QString& s) { return int(s.toUcs4().size()); }

bool used(const std::vector<QString>& names, const QString& name)
{
    for (const QString& n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

QString XlsxWorkbook::validSheetName(const QString& wanted, const std::vector<QString>& usedNames)
{
    QString name = wanted;
    // A half of a surrogate pair has no UTF-8 form: it would reach the file as "?", which a
    // sheet name may not hold.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i;
        else if (name[i].isSurrogate())
            name[i] = QChar(QChar::ReplacementCharacter);
    }
    for (QChar& c : name)
        if (QStringLiteral("[]:*?/\\").contains(c))
            c = QLatin1Char('_');
    if (name.isEmpty())
        name = QStringLiteral("Sheet");
    // After the cut: a cut may leave an apostrophe at the end.
    name = cutCharacters(name, kMaxSheetName);
    if (name.startsWith(QLatin1Char('\'')))
        name[0] = QLatin1Char('_');
    if (name.endsWith(QLatin1Char('\'')))
        name[name.size() - 1] = QLatin1Char('_');
    if (!used(usedNames, name))
        return name;
    for (int k = 2;; ++k) {
        const QString suffix = QStringLiteral(" (%1)").arg(k);
        QString base = cutCharacters(name, kMaxSheetName - int(suffix.size()));
        // A cut that leaves an apostrophe at the end would make the name invalid again.
        if (base.endsWith(QLatin1Char('\'')))
            base[base.size() - 1] = QLatin1Char('_');
        const QString candidate = base + suffix;
        if (!used(usedNames, candidate))
            return candidate;
    }
}

std::unique_ptr<XlsxWorkbook> XlsxWorkbook::create(const std::filesystem::path& path)
{
    std::unique_ptr<XlsxWorkbook> wb(new XlsxWorkbook);
    // The library writes its file by name: in a folder of this process's own, where nobody can
    // put a link in its way; a folder that takes no new file says so now, before any sheet.
    wb->m_file = std::make_unique<PendingFile>(path);
    if (!wb->m_file->ok()) {
        g_createError = storefile::reasonText(wb->m_file->error());
        return nullptr;
    }
    // Default options: sheets stay in memory (the constant-memory mode holds a temporary file
    // open per sheet and runs out of descriptors past about a thousand sheets).
    wb->m_book = workbook_new(wb->m_file->temporary().c_str());
    if (!wb->m_book) {
        g_createError = QStringLiteral("The workbook could not be created");
        return nullptr;
    }
    g_createError.clear();
    return wb;
}

QString XlsxWorkbook::lastCreateError() { return g_createError; }

XlsxWorkbook::~XlsxWorkbook()
{
    // Released unsaved: nothing is written.
    if (m_book)
        lxw_workbook_free(m_book);
}

int XlsxWorkbook::addSheet(const QString& wanted)
{
    if (!m_book) {
        m_error = QStringLiteral("The workbook is already saved");
        return -1;
    }
    const QString name = validSheetName(wanted, m_names);
    const QByteArray utf8 = name.toUtf8();
    if (lxw_error e = workbook_validate_sheet_name(m_book, utf8.constData())) {
        m_error = lxwText(e);
        return -1;
    }
    lxw_worksheet* ws = workbook_add_worksheet(m_book, utf8.constData());
    if (!ws) {
        m_error = QStringLiteral("The sheet \"%1\" could not be added").arg(name);
        return -1;
    }
    m_sheets.push_back({ws, name});
    m_names.push_back(name);
    return int(m_sheets.size()) - 1;
}

QString XlsxWorkbook::sheetName(int sheet) const
{
    return sheet >= 0 && sheet < int(m_sheets.size()) ? m_sheets[size_t(sheet)].name : QString();
}

bool XlsxWorkbook::writeString(int sheet, uint32_t row, uint32_t column, const QString& text)
{
    if (!m_book || sheet < 0 || sheet >= int(m_sheets.size()) || column >= kMaxColumns)
        return false;
    Sheet& s = m_sheets[size_t(sheet)];
    if (row >= kMaxRows) {
        // Count each row left out once, however many of its cells are written.
        if (!s.overflow || row > s.lastRowWanted) {
            m_rowsLeftOut += s.overflow ? row - s.lastRowWanted : row - kMaxRows + 1;
            s.lastRowWanted = row;
            s.overflow = true;
        }
        return false;
    }
    if (text.isEmpty())
        return true;  // an empty cell is no cell
    const QString cell = characters(text) > kMaxCellText ? cutCharacters(text, kMaxCellText) : text;
    const QByteArray utf8 = cell.toUtf8();
    if (lxw_error e = worksheet_write_string(s.sheet, row, lxw_col_t(column), utf8.constData(), nullptr)) {
        m_error = lxwText(e);
        return false;
    }
    return true;
}

bool XlsxWorkbook::save()
{
    if (!m_book) {
        m_error = QStringLiteral("The workbook is already saved");
        return false;
    }
    const lxw_error e = workbook_close(m_book);  // writes the file and frees the workbook
    m_book = nullptr;
    if (e != LXW_NO_ERROR) {
        m_error = lxwText(e);
        return false;
    }
    if (!m_file->commit()) {
        m_error = storefile::reasonText(m_file->error());
        return false;
    }
    return true;
}

}  // namespace platform
