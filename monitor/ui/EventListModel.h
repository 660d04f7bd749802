#pragma once
// The rows of the event and report list. An event row keeps its 100-byte record, its position
// in the day file or the table, its index number and the entry time the abnormal-event search
// showed; its cells are computed by the decoder when the view first asks for them, so a day of a
// million events costs little more than its records. The rows decoded last are kept (a window of
// pages), so a row painted again, hovered or scrolled back to is not decoded again: its user,
// I/O point name and input name are looked up once, until the names are refreshed. Report rows
// keep their texts.
#include "monitor/EventDecoder.h"
#include "monitor/ListColumns.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class EventListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        uint64_t position = 0;
        int32_t record = -1;  // index into the records, -1 for a text row
        int32_t number = 0;   // the index shown
        int16_t entry = -1;   // the search's entry time shown, minutes
        int8_t icon = -1;     // the row's image in column 0, -1 none
        uint32_t state = 0;   // the item state (0x20: marked), moved with the row
    };

    explicit EventListModel(QObject* parent = nullptr);

    void setColumns(std::vector<ListColumn> columns);
    const std::vector<ListColumn>& columns() const { return m_columns; }
    // The decoder that makes the cells (owned by the view); the colour classes are off in
    // the user-status mode.
    void setDecoder(const EventDecoder* decoder, bool classColours);

    // Bulk changes without a signal per row (a reset around them).
    void beginBulk();
    void endBulk();
    void reserve(size_t records);
    void clear();

    // Appends a row and returns its index.
    int appendRecord(const uint8_t* record, uint64_t position, int number, int entry);
    int appendText(const QStringList& cells);
    void removeLastRow();
    // Removes one row (the list only: stored records are not touched).
    void removeRow(int r);
    void setIcon(int r, int icon);
    void setState(int r, uint32_t state);
    uint32_t state(int r) const;
    // Replaces a text row's cells.
    void setCells(int r, const QStringList& cells);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    QString cellText(int row, int column) const;
    uint32_t itemData(int row) const;
    const Row& row(int r) const { return m_rows[size_t(r)]; }
    const uint8_t* record(int r) const;
    // Replaces an event row's stored record (a live reaction wrote into it) and redraws it.
    void setRecord(int r, const uint8_t* record);

    // The decoded cells are made again when next shown (the names behind them changed).
    void invalidateCells();
    // Whether a row's cells are kept decoded (a text row has nothing to decode).
    bool isDecoded(int row) const;
    // Decodes a row now unless kept; drops the kept cells of a row (made again when shown).
    void decodeRow(int row) const;
    void dropDecodedRow(int row) const;
    // How many times a row was decoded for showing (each costs its look-ups).
    uint64_t decodes() const { return m_decodes; }
    // Rows kept decoded: a slot per record number modulo this, so consecutive rows never share one.
    static constexpr size_t kDecodedRows = 4096;

    // Row ordering of the sorted lists.
    int FindInsertRow(int row, int column) const;
    bool MoveRow(int from, int to);
    bool SwapRows(int a, int b);

    // The text colour of a colour class (bits 28-31; bit 28 wins over 29, 30, 31).
    static QColor classColour(uint32_t itemData, bool* has);

private:
    const DecodedRow& decoded(int row) const;
    void dropDecoded() const;
    void dropDecoded(int32_t record) const;

    std::vector<ListColumn> m_columns;
    const EventDecoder* m_decoder = nullptr;
    bool m_classColours = true;
    bool m_bulk = false;
    std::vector<Row> m_rows;
    // The records, 100 bytes each, in chunks that never move: a day of a million rows grows
    // without copying what it holds.
    static constexpr size_t kChunkRecords = 8192;
    uint8_t* recordAt(int32_t index) const;
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    size_t m_recordCount = 0;
    std::vector<QStringList> m_texts;
    // The decoded rows kept, each with what it was decoded from (the record's number in the
    // store, the index shown and the entry time); record -1 an empty slot.
    struct Decoded {
        int32_t record = -1;
        int32_t number = 0;
        int16_t entry = -1;
        DecodedRow row;
    };
    mutable std::vector<Decoded> m_decoded;
    mutable uint64_t m_decodes = 0;
};
