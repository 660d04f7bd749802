/*
 * Feeds a table view from two stores: fixed-size records held in chunks, and string lists for text
 * rows. Each Row is a small handle into one of them, so moving, swapping or removing rows touches
 * the handles and not the data behind them. Requests for cells or colours go through cellText or
 * itemData to decoded, which fills a slot of a fixed-size cache on a miss. Whatever changes a
 * record, the decoder or the use of a record number has to drop the slots concerned. Between
 * beginBulk and endBulk, inserts, removals and moves send no signals of their own, because one
 * model reset encloses them.
 */
#include "monitor/ui/EventListModel.h"

#include <QPixmap>
#include <algorithm>

#include "core/EventRecord.h"

#include <QBrush>
#include <QColor>

#include <cstring>
#include <memory>

EventListModel::EventListModel(QObject* parent) : QAbstractTableModel(parent) {}

void EventListModel::setColumns(std::vector<ListColumn> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
}

// Cells made by the previous decoder would still match their keys, so they are all dropped here.
// No signal is sent; invalidateCells is the call that drops the cells and also tells the view.
void EventListModel::setDecoder(const EventDecoder* decoder, bool classColours)
{
    m_decoder = decoder;
    m_classColours = classColours;
    dropDecoded();
}

// Pair each call with endBulk and do not nest them: m_bulk is a flag and not a counter, so an
// inner endBulk would end the outer reset too early.
void EventListModel::beginBulk()
{
    beginResetModel();
    m_bulk = true;
}

void EventListModel::endBulk()
{
    // The flag falls before the reset ends, so a slot that reacts to the reset by changing rows
    // announces its changes normally again.
    m_bulk = false;
    dropDecoded();
    endResetModel();
}

void EventListModel::reserve(size_t records)
{
    // Rounds up to whole chunks: with an empty store and 10000 records, (0 + 10000 + 8191) / 8192
    // gives 2. Only the vector of chunk pointers is reserved; the chunks themselves are allocated
    // as records arrive.
    m_chunks.reserve((m_recordCount + records + kChunkRecords - 1) / kChunkRecords);
    m_rows.reserve(records);
}

// Record 8193 lies in chunk 1 at slot 1, which is byte 100 of that chunk. The index is not
// checked, so callers pass only the record number of an event row.
uint8_t* EventListModel::recordAt(int32_t index) const
{
    return m_chunks[size_t(index) / kChunkRecords].get() + (size_t(index) % kChunkRecords) * EventRecord::kSize;
}

void EventListModel::clear()
{
    // Inside a bulk change a reset is already open, and a second one must not be started.
    if (!m_bulk)
        beginResetModel();
    m_rows.clear();
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_recordCount = 0;
    m_rows.shrink_to_fit();
    m_texts.clear();
    dropDecoded();
    if (!m_bulk)
        endResetModel();
}

int EventListModel::appendRecord(const uint8_t* record, uint64_t position, int number, int entry)
{
    const int r = int(m_rows.size());
    if (!m_bulk)
        beginInsertRows({}, r, r);
    Row row;
    row.position = position;
    // A new chunk is needed only when the existing ones are full, for example at record 8192 with
    // one chunk. After removeLastRow has lowered the count, the space already allocated is used
    // again.
    if (m_recordCount == m_chunks.size() * kChunkRecords)
        m_chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunkRecords * EventRecord::kSize));
    row.record = int32_t(m_recordCount++);
    row.number = number;
    row.entry = int16_t(entry);
    std::memcpy(recordAt(row.record), record, EventRecord::kSize);
    m_rows.push_back(row);
    if (!m_bulk)
        endInsertRows();
    return r;
}

int EventListModel::appendText(const QStringList& cells)
{
    const int r = int(m_rows.size());
    if (!m_bulk)
        beginInsertRows({}, r, r);
    Row row;
    // In a text row, record -1 marks the kind and number is the index into m_texts, not an index
    // to show.
    row.record = -1;
    row.number = int32_t(m_texts.size());
    m_texts.push_back(cells);
    m_rows.push_back(row);
    if (!m_bulk)
        endInsertRows();
    return r;
}

void EventListModel::removeLastRow()
{
    if (m_rows.empty())
        return;
    const int r = int(m_rows.size()) - 1;
    if (!m_bulk)
        beginRemoveRows({}, r, r);
    const Row row = m_rows.back();
    m_rows.pop_back();
    // The stored data is released only if it is the newest in its store. After a move the last row
    // may own record 3 of 10; that record then stays, since lowering the count would give record
    // 9's place to the next event while a row still uses it.
    if (row.record >= 0 && size_t(row.record) + 1 == m_recordCount) {
        --m_recordCount;
        dropDecoded(row.record);  // the next appended record takes its number
    } else if (row.record < 0 && size_t(row.number + 1) == m_texts.size()) {
        m_texts.pop_back();
    }
    if (!m_bulk)
        endRemoveRows();
}

// After this the stores can hold more entries than there are rows, so a row index must never be
// taken for a record or text index.
void EventListModel::removeRow(int r)
{
    if (r < 0 || size_t(r) >= m_rows.size())
        return;
    if (!m_bulk)
        beginRemoveRows({}, r, r);
    // The row's record or texts stay in their stores; only the row goes.
    m_rows.erase(m_rows.begin() + r);
    if (!m_bulk)
        endRemoveRows();
}

void EventListModel::setIcon(int r, int icon)
{
    if (r < 0 || size_t(r) >= m_rows.size())
        return;
    m_rows[size_t(r)].icon = int8_t(icon);
    if (!m_bulk)
        emit dataChanged(index(r, 0), index(r, 0));
}

// Sends no dataChanged, unlike setIcon.
void EventListModel::setState(int r, uint32_t state)
{
    if (r >= 0 && size_t(r) < m_rows.size())
        m_rows[size_t(r)].state = state;
}

uint32_t EventListModel::state(int r) const
{
    return r >= 0 && size_t(r) < m_rows.size() ? m_rows[size_t(r)].state : 0;
}

void EventListModel::setCells(int r, const QStringList& cells)
{
    // Event rows are refused because their number is the index shown, which would address a
    // foreign entry of m_texts or none.
    if (r < 0 || size_t(r) >= m_rows.size() || m_rows[size_t(r)].record >= 0)
        return;
    m_texts[size_t(m_rows[size_t(r)].number)] = cells;
    if (!m_bulk)
        emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

int EventListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int EventListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

void EventListModel::setRecord(int r, const uint8_t* rec)
{
    if (r < 0 || size_t(r) >= m_rows.size() || m_rows[size_t(r)].record < 0)
        return;
    std::memcpy(recordAt(m_rows[size_t(r)].record), rec, EventRecord::kSize);
    // The record number, index and entry time stay the same, so without this drop decoded would
    // take the old cells for current ones.
    dropDecoded(m_rows[size_t(r)].record);
    emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

const uint8_t* EventListModel::record(int r) const
{
    if (r < 0 || size_t(r) >= m_rows.size() || m_rows[size_t(r)].record < 0)
        return nullptr;
    return recordAt(m_rows[size_t(r)].record);
}

// Valid only for an event row in range; the callers sort out text rows first. The slot is the
// record number modulo 4096, so records 5 and 4101 share slot 5 and displace each other. The
// reference returned holds only until that slot is refilled or the cells are dropped.
const DecodedRow& EventListModel::decoded(int r) const
{
    const Row& row = m_rows[size_t(r)];
    if (m_decoded.empty())
        m_decoded.resize(kDecodedRows);
    // A row keeps its record when rows move or go, so the record's number keys its cells;
    // the index shown and the entry time are checked too (a row moved with another number).
    Decoded& slot = m_decoded[size_t(row.record) % kDecodedRows];
    if (slot.record != row.record || slot.number != row.number || slot.entry != row.entry) {
        slot.row = m_decoder ? m_decoder->decode(record(r), row.number, row.entry, false) : DecodedRow{};
        slot.record = row.record;
        slot.number = row.number;
        slot.entry = row.entry;
        ++m_decodes;
    }
    return slot.row;
}

bool EventListModel::isDecoded(int r) const
{
    // Text rows and rows out of range count as decoded, so a caller that decodes ahead finds
    // nothing to do for them.
    if (r < 0 || size_t(r) >= m_rows.size() || m_rows[size_t(r)].record < 0)
        return true;
    if (m_decoded.empty())
        return false;
    const Row& row = m_rows[size_t(r)];
    const Decoded& slot = m_decoded[size_t(row.record) % kDecodedRows];
    return slot.record == row.record && slot.number == row.number && slot.entry == row.entry;
}

void EventListModel::decodeRow(int r) const
{
    if (r >= 0 && size_t(r) < m_rows.size() && m_rows[size_t(r)].record >= 0)
        decoded(r);
}

void EventListModel::dropDecodedRow(int r) const
{
    if (r >= 0 && size_t(r) < m_rows.size())
        dropDecoded(m_rows[size_t(r)].record);
}

void EventListModel::dropDecoded() const
{
    // The strings go too: a list closed or reloaded holds no cells.
    std::vector<Decoded>().swap(m_decoded);
}

// The slot may hold another record with the same remainder; dropping that one costs a further
// decode and nothing else.
void EventListModel::dropDecoded(int32_t record) const
{
    if (record >= 0 && !m_decoded.empty())
        m_decoded[size_t(record) % kDecodedRows] = Decoded{};
}

QString EventListModel::cellText(int r, int column) const
{
    if (r < 0 || size_t(r) >= m_rows.size() || column < 0)
        return {};
    const Row& row = m_rows[size_t(r)];
    if (row.record < 0) {
        const QStringList& t = m_texts[size_t(row.number)];
        return column < t.size() ? t[column] : QString();
    }
    // An event row has ten decoded cells, so further columns stay empty.
    return column < 10 ? decoded(r).cells[size_t(column)] : QString();
}

uint32_t EventListModel::itemData(int r) const
{
    if (r < 0 || size_t(r) >= m_rows.size() || m_rows[size_t(r)].record < 0)
        return 0;
    return decoded(r).itemData;
}

// With 0x30000000 both bit 29 and bit 28 match, and the colour of bit 28 is returned because it is
// tested last. The has pointer may be null; without a match the colour is invalid.
QColor EventListModel::classColour(uint32_t itemData, bool* has)
{
    // Tested from bit 31 down to 28: the last set bit tested wins.
    QColor c;
    bool any = false;
    const std::pair<uint32_t, QColor> classes[] = {
        {0x80000000u, QColor(0xFF, 0x00, 0x00)},
        {0x40000000u, QColor(0xAA, 0x14, 0x00)},
        {0x20000000u, QColor(0x00, 0x00, 0x80)},
        {0x10000000u, QColor(0x00, 0x80, 0x80)},
    };
    for (const auto& [bit, colour] : classes)
        if (itemData & bit) {
            c = colour;
            any = true;
        }
    if (has)
        *has = any;
    return c;
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(index.row(), index.column());
    case Qt::TextAlignmentRole: {
        const auto a =
            size_t(index.column()) < m_columns.size() ? m_columns[size_t(index.column())].align : ListColumn::Left;
        return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | (a == ListColumn::Center  ? Qt::AlignHCenter
                                                                     : a == ListColumn::Right ? Qt::AlignRight
                                                                                              : Qt::AlignLeft)));
    }
    case Qt::DecorationRole: {
        const int icon = m_rows[size_t(index.row())].icon;
        if (index.column() != 0 || icon < 0)
            return {};
        // Small marks of the duty rows' states: plain, finished, leave, edited.
        static const QColor colours[] = {QColor(0x80, 0x80, 0x80), QColor(0x00, 0x80, 0x00), QColor(0x00, 0x80, 0x80),
                                         QColor(0x00, 0x00, 0xC0), QColor(0x80, 0x00, 0x80), QColor(0xC0, 0x00, 0x00)};
        QPixmap p(10, 10);
        // The clamp keeps an icon number above 5 inside the table; it then gets the last colour.
        p.fill(colours[std::clamp(icon, 0, 5)]);
        return p;
    }
    case Qt::BackgroundRole:
        if (index.row() & 1)
            return QBrush(QColor(0xD2, 0xD2, 0xD2));
        return {};
    case Qt::ForegroundRole: {
        // Leaving here also spares the decoding that itemData would cause.
        if (!m_classColours)
            return {};
        bool has = false;
        const QColor c = classColour(itemData(index.row()), &has);
        return has ? QVariant(QBrush(c)) : QVariant();
    }
    default: return {};
    }
}

QVariant EventListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || section < 0 || size_t(section) >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[size_t(section)].header;
    return {};
}

void EventListModel::invalidateCells()
{
    dropDecoded();
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount() - 1));
}

// Walks up from the row while the texts above are greater, and returns the topmost of that
// unbroken run, or -1 if the row already stands right. With 08:00, 10:00, 12:00 above a new 09:00
// in row 3, it passes 12:00 and 10:00, stops at 08:00 and returns 1. An empty text also ends the
// walk. The comparison is by string, so the rows above must already be in that order.
int EventListModel::FindInsertRow(int row, int column) const
{
    const QString mine = cellText(row, column);
    int found = -1;
    for (int r = row - 1; r >= 0; --r) {
        const QString t = cellText(r, column);
        if (t.isEmpty() || !(QString::compare(t, mine, Qt::CaseSensitive) > 0))
            break;
        found = r;
    }
    return found;
}

bool EventListModel::MoveRow(int from, int to)
{
    if (from == to || from < 0 || to < 0 || size_t(from) >= m_rows.size() || size_t(to) >= m_rows.size())
        return from == to;
    // Qt wants the destination as it is before the move, so a move down names the row after the
    // target: from 1 to 3 passes 4. The erase and insert below use the final index 3 directly.
    if (!m_bulk)
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    const Row moved = m_rows[size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, moved);
    if (!m_bulk)
        endMoveRows();
    return true;
}

bool EventListModel::SwapRows(int a, int b)
{
    const int n = int(m_rows.size());
    if (a < 0 || b < 0 || a >= n || b >= n || a == b)
        return false;
    std::swap(m_rows[size_t(a)], m_rows[size_t(b)]);
    if (!m_bulk) {
        // Reported as changed contents and not as a move, so indexes held by the view stay at
        // their positions. The range also covers the rows between the two.
        emit dataChanged(index(std::min(a, b), 0), index(std::max(a, b), columnCount() - 1));
    }
    return true;
}
