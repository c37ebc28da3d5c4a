// MS-DOS date and time pairs as ZIP stores them: date bits 15-9 years since 1980, 8-5 month,
// 4-0 day; time bits 15-11 hour, 10-5 minute, 4-0 seconds divided by 2.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvane::engine::archive {

// 1980-01-01 00:00:00: what an entry without a usable timestamp gets.
inline constexpr std::uint16_t kNoTimestampDate = 0x0021;
inline constexpr std::uint16_t kNoTimestampTime = 0;

struct DosTimestamp {
  std::uint16_t date = kNoTimestampDate;
  std::uint16_t time = kNoTimestampTime;
  bool operator==(const DosTimestamp&) const = default;
};

// A timestamp as a calendar gives it; nothing says the fields name a real moment.
struct CalendarTime {
  std::uint16_t year = 1980;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const CalendarTime&) const = default;
};

// Whether the pair names a real moment: month 1-12, day within the month (Gregorian leap
// years), hour at most 23, minute at most 59, seconds field at most 29. Reading and writing
// share this rule, so an archive read back is written with the same timestamps.
bool is_valid_dos_timestamp(DosTimestamp stamp);

// The pair itself when valid, else 1980-01-01 00:00:00.
DosTimestamp valid_or_no_timestamp(DosTimestamp stamp);

// The pair's fields, unchecked; seconds are even.
CalendarTime calendar_time_of(DosTimestamp stamp);

// The pair of a real moment from 1980 to 2107, second 60 (a leap second) included; seconds
// above 58 are stored as 58, the pair holding only even seconds. None outside that range.
std::optional<DosTimestamp> dos_timestamp_of(CalendarTime time);

}  // namespace quorvane::engine::archive
