/*
 * Holds a flat table of texts in which each row also carries a data value, a state image and an
 * image, and serves it to Qt views. setData forwards to the named setters, which check the
 * position, change the storage and then signal the views. Each row keeps exactly as many texts as
 * there are columns, so inserting or removing a column touches all rows. sort moves the rows
 * themselves, so plain row numbers go stale after it, while persistent indexes are carried along.
 */
#include "widgets/ReportListModel.h"

#include <algorithm>

namespace {

// Each code point folded on its own, as a case-insensitive compare of two texts folds them, so
// comparing keys code unit by code unit gives that compare's order.
QString foldKey(const QString& text)
{
    // Simple folding keeps every code point in its plane, so the key is as long as the text.
    QString key(text.size(), Qt::Uninitialized);
    // The key starts uninitialised, so each branch of the loop below has to write every unit it
    // passes.
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    char16_t* out = reinterpret_cast<char16_t*>(key.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = in[i];
        if (u < 0x80) {
            // ASCII letters skip the Unicode lookup: 'A' is 65 and becomes 97, 'a'.
            out[i] = u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            // A surrogate pair is folded as one character and fills two units, hence the extra
            // step of i.
            const char32_t f = QChar::toCaseFolded(QChar::surrogateToUcs4(u, in[i + 1]));
            out[i] = QChar::highSurrogate(f);
            out[i + 1] = QChar::lowSurrogate(f);
            ++i;
        } else {
            // An unpaired surrogate also comes here. A result that wouldn't fit one unit is
            // dropped for the original, keeping the key's length.
            const char32_t f = QChar::toCaseFolded(char32_t(u));
            out[i] = f <= 0xFFFF ? char16_t(f) : u;
        }
    }
    return key;
}

}  // namespace

ReportListModel::ReportListModel(QObject* parent) : QAbstractTableModel(parent) {}

ReportListModel::~ReportListModel() = default;

// Qt asks for the children of cells as well; a table must answer 0 for any valid parent.
int ReportListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int ReportListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !validRow(index.row()) || !validColumn(index.column()))
        return {};
    const Row& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return r.texts.value(index.column());
    // Alignment belongs to the column. A format other than right or centre falls back to left.
    case Qt::TextAlignmentRole: {
        const int f = m_columns[size_t(index.column())].format;
        return QVariant::fromValue(Qt::AlignVCenter | (f == FormatRight    ? Qt::AlignRight
                                                       : f == FormatCenter ? Qt::AlignHCenter
                                                                           : Qt::AlignLeft));
    }
    // These three roles belong to the row, so each column gives the same answer.
    case ItemDataRole: return QVariant::fromValue<quintptr>(r.data);
    case StateImageRole: return r.state;
    case ImageRole: return r.image;
    default: return {};
    }
}

// Only the validity of the index is tested here; the setters check the ranges and supply the
// result. Column matters for text alone.
bool ReportListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return setText(index.row(), index.column(), value.toString());
    case ItemDataRole: return setRowData(index.row(), value.value<quintptr>());
    case StateImageRole: return setStateImage(index.row(), value.toInt());
    case ImageRole: return setImage(index.row(), value.toInt());
    default: return false;
    }
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers get no data from this model.
    if (orientation != Qt::Horizontal || !validColumn(section))
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[size_t(section)].heading;
    if (role == Qt::TextAlignmentRole) {
        const int f = m_columns[size_t(section)].format;
        return QVariant::fromValue(Qt::AlignVCenter | (f == FormatRight    ? Qt::AlignRight
                                                       : f == FormatCenter ? Qt::AlignHCenter
                                                                           : Qt::AlignLeft));
    }
    return {};
}

Qt::ItemFlags ReportListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

void ReportListModel::sort(int column, Qt::SortOrder order)
{
    if (!validColumn(column) || m_rows.size() < 2)
        return;
    // Has to be sent before any row moves, so that views can save what they hold by position.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Keys folded once rather than at every comparison. The first four code units, packed,
    // decide most comparisons without touching the texts; ties of whole keys go by the rows'
    // positions, so equal texts keep their order both ways.
    std::vector<QString> keys(m_rows.size());
    struct Entry {
        uint64_t prefix;
        int row;
    };
    std::vector<Entry> entries(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        keys[i] = foldKey(m_rows[i].texts.value(column));
        uint64_t prefix = 0;
        // A short text is padded with zeros and so sorts before its longer continuations: "Ab"
        // folds to "ab" and packs to 0x0061006200000000.
        for (qsizetype k = 0; k < 4; ++k)
            prefix = (prefix << 16) | (k < keys[i].size() ? keys[i][k].unicode() : 0u);
        entries[i] = Entry{prefix, int(i)};
    }
    const bool ascending = order == Qt::AscendingOrder;
    // Descending order swaps the comparisons instead of reversing the result, which would also
    // reverse equal texts. The final test on the row makes no two entries equal, so std::sort,
    // which is not stable, still gives one definite order.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix)
            return ascending ? a.prefix < b.prefix : a.prefix > b.prefix;
        const int c = QStringView(keys[size_t(a.row)]).compare(QStringView(keys[size_t(b.row)]));
        if (c != 0)
            return ascending ? c < 0 : c > 0;
        return a.row < b.row;
    });
    // perm maps new position to old row, and newPosition below is its inverse. For the texts c, a,
    // b ascending, perm is 1, 2, 0 and newPosition is 2, 0, 1.
    std::vector<int> perm(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        perm[i] = entries[i].row;

    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newPosition(m_rows.size());
    for (size_t i = 0; i < perm.size(); ++i) {
        // Each old row occurs once in perm, so nothing is moved from twice.
        sorted.push_back(std::move(m_rows[size_t(perm[i])]));
        newPosition[size_t(perm[i])] = int(i);
    }
    m_rows = std::move(sorted);
    // The persistent indexes still carry the old row numbers here, which is what newPosition is
    // looked up by. They must be replaced before layoutChanged, when views read them again.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.append(index(newPosition[size_t(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A position equal to the column count appends. Existing rows get an empty text in the new column,
// inside the begin/end pair, so views never see rows and columns disagree.
bool ReportListModel::insertReportColumn(int at, const QString& heading, int format)
{
    if (at < 0 || at > int(m_columns.size()))
        return false;
    beginInsertColumns({}, at, at);
    m_columns.insert(m_columns.begin() + at, Column{heading, format});
    for (Row& r : m_rows)
        r.texts.insert(at, QString());
    endInsertColumns();
    return true;
}

// Rows survive the removal of the last column, with no texts but with their data and images.
bool ReportListModel::removeReportColumn(int column)
{
    if (!validColumn(column))
        return false;
    beginRemoveColumns({}, column, column);
    m_columns.erase(m_columns.begin() + column);
    for (Row& r : m_rows)
        r.texts.removeAt(column);
    endRemoveColumns();
    return true;
}

QString ReportListModel::heading(int column) const
{
    return validColumn(column) ? m_columns[size_t(column)].heading : QString();
}

int ReportListModel::format(int column) const
{
    return validColumn(column) ? m_columns[size_t(column)].format : FormatLeft;
}

bool ReportListModel::setHeading(int column, const QString& heading)
{
    if (!validColumn(column))
        return false;
    m_columns[size_t(column)].heading = heading;
    emit headerDataChanged(Qt::Horizontal, column, column);
    return true;
}

// The cells take their alignment from the column, so they are announced along with the header.
// Without rows there is no cell range to name.
bool ReportListModel::setFormat(int column, int format)
{
    if (!validColumn(column))
        return false;
    m_columns[size_t(column)].format = format;
    emit headerDataChanged(Qt::Horizontal, column, column);
    if (!m_rows.empty())
        emit dataChanged(index(0, column), index(int(m_rows.size()) - 1, column), {Qt::TextAlignmentRole});
    return true;
}

// Positions out of range are clamped, so -1 inserts at the top and a large value appends; the row
// actually used is returned. Surplus texts are cut and missing ones filled with empty strings: one
// text for three columns gains two.
int ReportListModel::insertRowAt(int at, const QStringList& texts, quintptr data, int stateImage, int image)
{
    at = std::clamp(at, 0, int(m_rows.size()));
    Row r;
    r.texts = texts.mid(0, int(m_columns.size()));
    while (r.texts.size() < int(m_columns.size()))
        r.texts.append(QString());
    r.data = data;
    r.state = stateImage;
    r.image = image;
    beginInsertRows({}, at, at);
    m_rows.insert(m_rows.begin() + at, std::move(r));
    endInsertRows();
    return at;
}

bool ReportListModel::removeRowAt(int row)
{
    if (!validRow(row))
        return false;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

// A reset makes views drop their selection and persistent indexes. The columns stay.
void ReportListModel::removeAllRows()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString ReportListModel::text(int row, int column) const
{
    return validRow(row) && validColumn(column) ? m_rows[size_t(row)].texts.value(column) : QString();
}

void ReportListModel::changed(int row, int firstColumn, int lastColumn, const QList<int>& roles)
{
    // Without columns the row-wide callers pass -1 as the last column, and there is no cell to
    // report.
    if (lastColumn >= firstColumn)
        emit dataChanged(index(row, firstColumn), index(row, lastColumn), roles);
}

bool ReportListModel::setText(int row, int column, const QString& text)
{
    if (!validRow(row) || !validColumn(column))
        return false;
    m_rows[size_t(row)].texts[column] = text;
    changed(row, column, column, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

// A bad row gives 0, which can't be told from a stored 0.
quintptr ReportListModel::rowData(int row) const { return validRow(row) ? m_rows[size_t(row)].data : 0; }

bool ReportListModel::setRowData(int row, quintptr data)
{
    if (!validRow(row))
        return false;
    m_rows[size_t(row)].data = data;
    // The whole row is announced, because data gives this value for any of its columns.
    changed(row, 0, int(m_columns.size()) - 1, {ItemDataRole});
    return true;
}

int ReportListModel::stateImage(int row) const { return validRow(row) ? m_rows[size_t(row)].state : 0; }

// Setting the state a row already has sends no signal but still returns true: the result tells
// whether the row exists, not whether it changed.
bool ReportListModel::setStateImage(int row, int state)
{
    if (!validRow(row))
        return false;
    if (m_rows[size_t(row)].state != state) {
        m_rows[size_t(row)].state = state;
        changed(row, 0, int(m_columns.size()) - 1, {StateImageRole});
    }
    return true;
}

// A bad row gives -1, while stateImage gives 0.
int ReportListModel::image(int row) const { return validRow(row) ? m_rows[size_t(row)].image : -1; }

// Signals even when the image stays the same, unlike setStateImage.
bool ReportListModel::setImage(int row, int image)
{
    if (!validRow(row))
        return false;
    m_rows[size_t(row)].image = image;
    changed(row, 0, int(m_columns.size()) - 1, {ImageRole});
    return true;
}
