#pragma once
// Frames and replies of the controller range transfers: the card-table read, the begin-date
// read, and how single-user reads fill a stored record.
#include "users/UserFrames.h"
#include "users/UserRecord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace rangeframes {

using userframes::Frame;

constexpr int kCardTableEntries = 200;
// Card-table read 0x5D (n = 4): four entries from `first`.
Frame cardTable5D(uint8_t node, uint8_t first);
// Begin-date read 0x2B (n = 6): node, 0x2B, user address, 0x00, 0x01.
Frame beginDate2B(uint8_t node, uint16_t addr);

// The replies, as SendFrame hands them back (length byte first, code at 2, data from 3). Each
// gives nothing when the code is not 3 or the reply is shorter than its length byte or its
// fields.
std::optional<std::array<uint16_t, 4>> parseCardTable(const uint8_t* reply, size_t length);
// 0x1D: `direct` takes the site code from data bytes 5-6, else data byte 5 is the card-table
// entry (stored as record byte 4; an entry the table does not hold leaves the site code).
bool apply1D(const uint8_t* reply, size_t length, bool direct, const std::vector<uint16_t>& table, UserRecord& r);
// 0x87 (long form only): the card, PIN and access; zone, end date and level where in range.
bool apply87(const uint8_t* reply, size_t length, UserRecord& r);
// 0x2B begin date: taken when valid (year under 90, month 1-12, day 1-31), else 2021-01-01.
bool applyBeginDate(const uint8_t* reply, size_t length, UserRecord& r);

}  // namespace rangeframes
