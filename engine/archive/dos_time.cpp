/*
 * Converts MS-DOS date and time pairs to calendar fields and back, and checks them.
 * calendar_time_of unpacks the bit fields without any checks. is_valid_dos_timestamp and
 * dos_timestamp_of share is_real_day_and_minute, so a pair accepted on reading is also accepted on
 * writing.
 */
#include "engine/archive/dos_time.hpp"

#include <algorithm>

namespace quorvane::engine::archive {

namespace {

constexpr unsigned kFirstYear = 1980;
// 127 is the largest value of the 7-bit year field, so the last year is 2107.
constexpr unsigned kLastYear = kFirstYear + 127;

bool is_leap_year(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1-12 for this lookup. 2000 is a leap year (divisible by 400) but
  // 1900 is not.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Month, day, hour and minute name a real moment; the year and the seconds are the caller's.
bool is_real_day_and_minute(CalendarTime t) {
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return false;
  return t.hour <= 23 && t.minute <= 59;
}

}  // namespace

bool is_valid_dos_timestamp(DosTimestamp stamp) {
  const CalendarTime t = calendar_time_of(stamp);
  // No year check is needed, since every 7-bit year is in range. A seconds field of at most 29
  // means t.second is at most 58.
  return is_real_day_and_minute(t) && t.second <= 58;
}

DosTimestamp valid_or_no_timestamp(DosTimestamp stamp) {
  return is_valid_dos_timestamp(stamp) ? stamp : DosTimestamp{};
}

CalendarTime calendar_time_of(DosTimestamp stamp) {
  // For example, date 0x0021 gives (0x21 >> 5) & 0x0F = 1 for the month and 0x21 & 0x1F = 1 for
  // the day: 1980-01-01.
  return {static_cast<std::uint16_t>(kFirstYear + (stamp.date >> 9)),
          static_cast<std::uint8_t>((stamp.date >> 5) & 0x0F),
          static_cast<std::uint8_t>(stamp.date & 0x1F),
          static_cast<std::uint8_t>(stamp.time >> 11),
          static_cast<std::uint8_t>((stamp.time >> 5) & 0x3F),
          static_cast<std::uint8_t>(2 * (stamp.time & 0x1F))};
}

std::optional<DosTimestamp> dos_timestamp_of(CalendarTime t) {
  // The year is checked here because is_real_day_and_minute does not check it. Second 60, a leap
  // second, is let through.
  if (t.year < kFirstYear || t.year > kLastYear || !is_real_day_and_minute(t) || t.second > 60) {
    return std::nullopt;
  }
  // Seconds 59 and 60 become 58, which is field 29. Halving rounds odd seconds down, so 37 is
  // stored as 18 and reads back as 36.
  const unsigned second = std::min<unsigned>(t.second, 58);
  return DosTimestamp{
      static_cast<std::uint16_t>(((t.year - kFirstYear) << 9) | (t.month << 5) | t.day),
      static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (second / 2))};
}

}  // namespace quorvane::engine::archive
