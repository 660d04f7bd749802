/*
 * Hands out the records of one day file in order, copying them from a block that is refilled when
 * used up. setDay opens the file and fixes the record count, setPosition moves within it, and next
 * delivers. The file's own read position must stay at the end of the loaded block, which is why a
 * move drops the block and seeks.
 */
#include "attendance/DayFileEventSource.h"

#include "core/DataFolder.h"

#include "platform/StoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

void DayFileEventSource::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_block.clear();
    m_at = 0;
}

void DayFileEventSource::setDay(int year, int month, int day)
{
    close();
    m_position = 0;
    m_records = 0;
    // A link in the server's folder is never followed: it could lead to any file of the operator's.
    const int fd = platform::storefile::openRegular(
        DataFolder::join(m_folder, DataFolder::dayFileName(year, month, day)), O_RDONLY);
    m_file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!m_file) {
        // A failed fdopen does not take over the descriptor, so it has to be closed here.
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (std::fseek(m_file, 0, SEEK_END) == 0) {
        const long size = std::ftell(m_file);
        // The division drops an incomplete record at the end of the file.
        m_records = size > 0 ? uint64_t(size) / EventRecord::kSize : 0;
    }
    std::fseek(m_file, 0, SEEK_SET);
}

void DayFileEventSource::setPosition(uint64_t position)
{
    if (!m_file)
        return;
    m_position = std::min(position, m_records);
    m_block.clear();
    m_at = 0;
    std::fseek(m_file, long(m_position * EventRecord::kSize), SEEK_SET);
}

bool DayFileEventSource::fill()
{
    const uint64_t left = m_records - m_position;
    const size_t n = size_t(std::min<uint64_t>(left, kBlockRecords));
    m_block.resize(n * EventRecord::kSize);
    m_at = 0;
    const size_t got = n ? std::fread(m_block.data(), EventRecord::kSize, n, m_file) : 0;
    m_block.resize(got * EventRecord::kSize);
    return got > 0;
}

bool DayFileEventSource::next(uint8_t record[EventRecord::kSize], uint64_t& position)
{
    if (!m_file || m_position >= m_records)
        return false;
    if (m_at >= m_block.size() && !fill())
        return false;
    std::memcpy(record, m_block.data() + m_at, EventRecord::kSize);
    m_at += EventRecord::kSize;
    // The position returned counts the records delivered, so the first gives 1, and setPosition(1)
    // continues with the second.
    position = ++m_position;
    return true;
}
