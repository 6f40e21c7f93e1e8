#pragma once
// The program's one time base: an instant is a count of microseconds since the
// Unix epoch (UTC). The local zone only enters when an instant is formatted.
// Every time text the program writes or reads is made here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabfinch {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// Microseconds from 1601-01-01 00:00:00 UTC (Chrome's epoch) to the Unix epoch.
inline constexpr std::int64_t CHROME_EPOCH_OFFSET_US = 11644473600LL * 1000000LL;

// Chrome time (microseconds since 1601-01-01 UTC) to an instant; saturates at
// the ends of the range instead of overflowing.
Instant chrome_time_to_datetime(std::int64_t value);
// An instant to Chrome time.
std::int64_t datetime_to_chrome_time(Instant value);

Instant now_utc();
Instant instant_from_micros(std::int64_t micros_since_unix_epoch);
std::int64_t micros_since_epoch(Instant value);

// Milliseconds since 1970 to an instant, the fraction rounded to the nearest
// microsecond (ties to even); absent when not finite or further than about
// 3000 years from 1970, where no real time lies.
[[nodiscard]] std::optional<Instant> instant_from_milliseconds(double milliseconds);

// The machine's UTC offset in seconds in force at that instant.
int local_offset_seconds(Instant value);

// ISO 8601 text in local time: 2026-12-15T05:17:03.750183+01:00, the fraction
// only when the microseconds are not zero.
std::string iso_text(Instant value);
// Local time as "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S" and "%H:%M".
std::string local_minutes_text(Instant value);
std::string local_seconds_text(Instant value);
std::string local_clock_text(Instant value);

// Fixed UTC forms of the stored files. Other programs read them, so they never
// change.
// 2026-03-01T10:15:00.123+00:00: milliseconds cut, not rounded. All texts of
// this form sort in time order.
std::string utc_millis_text(Instant value);
// 2026-03-01T10:15:00Z, or 2026-03-01T10:15:00.000500Z when the microseconds
// are not zero.
std::string utc_micros_text(Instant value);
// The UTC calendar date, 2026-03-01.
std::string utc_date_text(Instant value);

// An ISO 8601 date and time as read: YYYY-MM-DD (year 1 or later), then
// optionally T, t or a space and HH[:MM[:SS[.f+]]] (a comma may stand for the
// point; digits past the sixth are cut), then optionally Z, z, +HHMM or
// +HH[:MM[:SS[.f+]]] (or the same with a minus).
struct IsoDateTime {
  std::chrono::sys_days date;  // in the text's own offset
  std::chrono::microseconds time_of_day{0};
  std::optional<std::chrono::microseconds> offset;  // east of UTC; absent when the text has none

  // The instant; a text without an offset counts as UTC.
  Instant instant() const;
};
[[nodiscard]] std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);
[[nodiscard]] std::optional<Instant> parse_iso_instant(std::string_view text);

}  // namespace tabfinch
