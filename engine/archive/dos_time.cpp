#include "engine/archive/dos_time.hpp"

namespace quorvane::engine::archive {

namespace {

bool is_leap_year(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool is_valid_dos_timestamp(DosTimestamp stamp) {
  const unsigned year = 1980 + (stamp.date >> 9);
  const unsigned month = (stamp.date >> 5) & 0x0F;
  const unsigned day = stamp.date & 0x1F;
  const unsigned hour = stamp.time >> 11;
  const unsigned minute = (stamp.time >> 5) & 0x3F;
  const unsigned seconds_field = stamp.time & 0x1F;
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > days_in_month(year, month)) return false;
  return hour <= 23 && minute <= 59 && seconds_field <= 29;
}

DosTimestamp valid_or_no_timestamp(DosTimestamp stamp) {
  return is_valid_dos_timestamp(stamp) ? stamp : DosTimestamp{};
}

}  // namespace quorvane::engine::archive
