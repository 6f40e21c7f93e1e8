#include "support/time.h"

#include <ctime>
#include <limits>

namespace tabfinch {
namespace {

using std::chrono::microseconds;

constexpr std::int64_t US_PER_S = 1000000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Offset of the local zone at `seconds` since the epoch, straight from the C library.
int query_offset(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  if (_localtime64_s(&tm, &t) != 0) return 0;
  __time64_t as_utc = _mkgmtime64(&tm);
  if (as_utc == -1) return 0;
  return static_cast<int>(as_utc - t);
#else
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
#endif
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::int64_t micro;
};

// Days since the epoch to a proleptic Gregorian date (H. Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

Civil local_civil(Instant value, int& offset) {
  std::int64_t micros = value.time_since_epoch().count();
  offset = local_offset_seconds(value);
  std::int64_t local = micros;
  if (__builtin_add_overflow(micros, static_cast<std::int64_t>(offset) * US_PER_S, &local)) local = micros;
  Civil c{};
  std::int64_t secs = floor_div(local, US_PER_S);
  c.micro = local - secs * US_PER_S;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t rem = secs - days * 86400;
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  civil_from_days(days, c.year, c.month, c.day);
  return c;
}

void append_num(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

std::string date_minutes(const Civil& c) {
  std::string out;
  out.reserve(32);
  append_num(out, c.year, 4);
  out.push_back('-');
  append_num(out, c.month, 2);
  out.push_back('-');
  append_num(out, c.day, 2);
  out.push_back('T');
  append_num(out, c.hour, 2);
  out.push_back(':');
  append_num(out, c.minute, 2);
  return out;
}

}  // namespace

Instant instant_from_micros(std::int64_t micros) { return Instant(microseconds(micros)); }

std::int64_t micros_since_epoch(Instant value) { return value.time_since_epoch().count(); }

Instant chrome_time_to_datetime(std::int64_t value) {
  std::int64_t micros;
  if (__builtin_sub_overflow(value, CHROME_EPOCH_OFFSET_US, &micros)) {
    micros = std::numeric_limits<std::int64_t>::min();
  }
  return instant_from_micros(micros);
}

std::int64_t datetime_to_chrome_time(Instant value) {
  std::int64_t chrome;
  if (__builtin_add_overflow(micros_since_epoch(value), CHROME_EPOCH_OFFSET_US, &chrome)) {
    chrome = std::numeric_limits<std::int64_t>::max();
  }
  return chrome;
}

Instant now_utc() {
  return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

int local_offset_seconds(Instant value) {
  // Offsets change only at zone transitions; cache one hour at a time when the
  // offset is the same at both ends of the hour. Records come mostly in time
  // order, so nearly every call is a hit.
  constexpr std::int64_t BUCKET = 3600;
  thread_local std::int64_t cached_bucket = std::numeric_limits<std::int64_t>::min();
  thread_local int cached_offset = 0;
  std::int64_t seconds = floor_div(micros_since_epoch(value), US_PER_S);
  std::int64_t bucket = floor_div(seconds, BUCKET);
  if (bucket == cached_bucket) return cached_offset;
  int first = query_offset(bucket * BUCKET);
  int last = query_offset(bucket * BUCKET + BUCKET - 1);
  if (first != last) return query_offset(seconds);
  cached_bucket = bucket;
  cached_offset = first;
  return first;
}

std::string iso_text(Instant value) {
  int offset = 0;
  Civil c = local_civil(value, offset);
  std::string out = date_minutes(c);
  out.push_back(':');
  append_num(out, c.second, 2);
  if (c.micro != 0) {
    out.push_back('.');
    append_num(out, c.micro, 6);
  }
  out.push_back(offset < 0 ? '-' : '+');
  int abs_offset = offset < 0 ? -offset : offset;
  append_num(out, abs_offset / 3600, 2);
  out.push_back(':');
  append_num(out, abs_offset % 3600 / 60, 2);
  return out;
}

std::string local_minutes_text(Instant value) {
  int offset = 0;
  std::string out = date_minutes(local_civil(value, offset));
  out[out.rfind('T')] = ' ';
  return out;
}

}  // namespace tabfinch
