#pragma once
// A whole day file of the server folder read in blocks: the export command's event source in
// File System Mode, which walks every record of each day once. Whole records only, in file
// order (a record the server is still writing is left for a later run), as the event-log
// reader hands them out, but without opening the file for each record.
#include "core/TransWorker.h"

#include <QString>

#include <cstdio>
#include <vector>

class DayFileEventSource : public WorkerEventSource {
public:
    static constexpr size_t kBlockRecords = 4096;

    explicit DayFileEventSource(QString serverFolder) : m_folder(std::move(serverFolder)) {}
    ~DayFileEventSource() override { close(); }

    void setDay(int year, int month, int day) override;
    // The whole day is read; a start time is not needed by the command.
    void setTimeRange(int, int, int) override {}
    void setPosition(uint64_t position) override;
    bool next(uint8_t record[EventRecord::kSize], uint64_t& position) override;
    void freeStatement() override {}

private:
    void close();
    bool fill();

    QString m_folder;
    std::FILE* m_file = nullptr;
    uint64_t m_records = 0;   // whole records in the file when the day was set
    uint64_t m_position = 0;  // records handed out
    std::vector<uint8_t> m_block;
    size_t m_at = 0;
};
