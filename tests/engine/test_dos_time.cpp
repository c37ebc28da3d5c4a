/*
 * Checks the conversions between calendar times and MS-DOS date and time pairs. Validity follows
 * the real calendar, including leap years. Conversion from a calendar time rounds seconds down to
 * even values and refuses years outside 1980 to 2107. Invalid stamps are replaced by 1980-01-01
 * midnight.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "engine/archive/dos_time.hpp"

namespace {

using quorvane::engine::archive::calendar_time_of;
using quorvane::engine::archive::CalendarTime;
using quorvane::engine::archive::dos_timestamp_of;
using quorvane::engine::archive::DosTimestamp;
using quorvane::engine::archive::is_valid_dos_timestamp;
using quorvane::engine::archive::valid_or_no_timestamp;

// The date word packs the year offset from 1980 in its top seven bits, then the month and the day,
// so date(1980, 1, 1) is (1 << 5) | 1 = 0x0021.
constexpr std::uint16_t date(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// The last field counts two-second steps, so time(23, 59, 29) is 0xB800 + 0x760 + 0x1D = 0xBF7D,
// which reads as 23:59:58.
constexpr std::uint16_t time(unsigned hour, unsigned minute, unsigned seconds_field) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | seconds_field);
}

TEST(DosTime, ValidityFollowsTheCalendar) {
  struct Case {
    const char* what;
    DosTimestamp stamp;
    bool valid;
  };
  // A default stamp counts as valid, but a zero date word does not, since its month is 0. 2100 is
  // refused as a leap year while 2000 is accepted, and a seconds field of 30, meaning 60 s, is out
  // of range.
  const Case cases[] = {
      {"no timestamp", {}, true},
      {"23:59:58", {date(2020, 5, 17), 0xBF7D}, true},
      {"date 0", {0, 0}, false},
      {"month 0", {date(2020, 0, 1), 0}, false},
      {"month 13", {date(2020, 13, 1), 0}, false},
      {"day 0", {date(2020, 1, 0), 0}, false},
      {"April 31", {date(2020, 4, 31), 0}, false},
      {"2000-02-29", {date(2000, 2, 29), 0}, true},
      {"2100-02-29", {date(2100, 2, 29), 0}, false},
      {"2024-02-29", {date(2024, 2, 29), 0}, true},
      {"2023-02-29", {date(2023, 2, 29), 0}, false},
      {"hour 24", {date(2020, 1, 1), time(24, 0, 0)}, false},
      {"minute 60", {date(2020, 1, 1), time(0, 60, 0)}, false},
      {"seconds field 30", {date(2020, 1, 1), time(0, 0, 30)}, false},
      {"2107-12-31 23:59:58", {date(2107, 12, 31), time(23, 59, 29)}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_dos_timestamp(c.stamp), c.valid) << c.what;
    const DosTimestamp kept = valid_or_no_timestamp(c.stamp);
    // Invalid stamps come back as date 0x0021 with time 0, that is 1980-01-01 00:00:00.
    const DosTimestamp expected = c.valid ? c.stamp : DosTimestamp{0x0021, 0};
    EXPECT_EQ(kept, expected) << c.what;
  }
}

TEST(DosTime, CalendarTimesInTheRangeBecomePairs) {
  struct Case {
    const char* what;
    CalendarTime time;
    std::optional<DosTimestamp> stamp;
  };
  // Seconds 59 and 60 both become 58, and an odd 7 becomes field 3, six seconds. Years before 1980
  // or after 2107 do not fit the seven-bit offset.
  const Case cases[] = {
      {"1980-01-01", {1980, 1, 1, 0, 0, 0}, DosTimestamp{0x0021, 0}},
      {"2024-02-29", {2024, 2, 29, 0, 0, 0}, DosTimestamp{date(2024, 2, 29), 0}},
      {"2000-02-29", {2000, 2, 29, 0, 0, 0}, DosTimestamp{date(2000, 2, 29), 0}},
      {"2100-02-29", {2100, 2, 29, 0, 0, 0}, std::nullopt},
      {"1979-12-31", {1979, 12, 31, 0, 0, 0}, std::nullopt},
      {"2108-01-01", {2108, 1, 1, 0, 0, 0}, std::nullopt},
      {"2107-12-31 23:59:58", {2107, 12, 31, 23, 59, 58}, DosTimestamp{date(2107, 12, 31), 0xBF7D}},
      {"second 59 as 58", {2020, 5, 17, 23, 59, 59}, DosTimestamp{date(2020, 5, 17), 0xBF7D}},
      {"second 60 as 58", {2020, 5, 17, 23, 59, 60}, DosTimestamp{date(2020, 5, 17), 0xBF7D}},
      {"second 61", {2020, 5, 17, 23, 59, 61}, std::nullopt},
      {"odd second down", {2020, 5, 17, 0, 0, 7}, DosTimestamp{date(2020, 5, 17), time(0, 0, 3)}},
      {"June 31", {2020, 6, 31, 0, 0, 0}, std::nullopt},
      {"month 0", {2020, 0, 1, 0, 0, 0}, std::nullopt},
      {"day 0", {2020, 1, 0, 0, 0, 0}, std::nullopt},
      {"hour 24", {2020, 1, 1, 24, 0, 0}, std::nullopt},
      {"minute 60", {2020, 1, 1, 0, 60, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_timestamp_of(c.time), c.stamp) << c.what;
    if (c.stamp) {
      EXPECT_TRUE(is_valid_dos_timestamp(*c.stamp)) << c.what;
    }
  }
  EXPECT_EQ(calendar_time_of({date(2020, 5, 17), 0xBF7D}), (CalendarTime{2020, 5, 17, 23, 59, 58}));
  EXPECT_EQ(calendar_time_of({}), (CalendarTime{1980, 1, 1, 0, 0, 0}));
}

}  // namespace
