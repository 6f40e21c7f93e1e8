#pragma once
// The program's one time base: an instant is a count of microseconds since the
// Unix epoch (UTC). The local zone only enters when an instant is formatted.
#include <chrono>
#include <cstdint>
#include <string>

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

// The machine's UTC offset in seconds in force at that instant.
int local_offset_seconds(Instant value);

// ISO 8601 text in local time: 2026-12-15T05:17:03.750183+01:00, the fraction
// only when the microseconds are not zero.
std::string iso_text(Instant value);
// Local time as "%Y-%m-%d %H:%M".
std::string local_minutes_text(Instant value);

}  // namespace tabfinch
