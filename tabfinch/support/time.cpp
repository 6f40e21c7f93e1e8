#include "support/time.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace tabfinch {
namespace {

using std::chrono::microseconds;

constexpr std::int64_t US_PER_S = 1000000;
constexpr std::int64_t INT64_LOW = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t INT64_HIGH = std::numeric_limits<std::int64_t>::max();
// Beyond this many seconds from 1970 a value cannot be a real time.
constexpr double MAX_SECONDS_FROM_EPOCH = 1e11;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// a + b, or `otherwise` when the sum does not fit.
std::int64_t add_or(std::int64_t a, std::int64_t b, std::int64_t otherwise) {
  if (b > 0 ? a > INT64_HIGH - b : a < INT64_LOW - b) return otherwise;
  return a + b;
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

// Calendar fields of a count of microseconds since 1970-01-01 00:00 (in any zone).
Civil civil_from_micros(std::int64_t micros) {
  Civil c{};
  std::int64_t secs = floor_div(micros, US_PER_S);
  c.micro = micros - secs * US_PER_S;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t rem = secs - days * 86400;
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  civil_from_days(days, c.year, c.month, c.day);
  return c;
}

Civil local_civil(Instant value, int& offset) {
  std::int64_t micros = micros_since_epoch(value);
  offset = local_offset_seconds(value);
  return civil_from_micros(add_or(micros, static_cast<std::int64_t>(offset) * US_PER_S, micros));
}

Civil utc_civil(Instant value) { return civil_from_micros(micros_since_epoch(value)); }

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

// YYYY-MM-DD
std::string date_part(const Civil& c) {
  std::string out;
  out.reserve(32);
  append_num(out, c.year, 4);
  out.push_back('-');
  append_num(out, c.month, 2);
  out.push_back('-');
  append_num(out, c.day, 2);
  return out;
}

// YYYY-MM-DD<separator>HH:MM
std::string date_minutes(const Civil& c, char separator) {
  std::string out = date_part(c);
  out.push_back(separator);
  append_num(out, c.hour, 2);
  out.push_back(':');
  append_num(out, c.minute, 2);
  return out;
}

// YYYY-MM-DDTHH:MM:SS
std::string date_seconds(const Civil& c) {
  std::string out = date_minutes(c, 'T');
  out.push_back(':');
  append_num(out, c.second, 2);
  return out;
}

// ".ffffff", only when the microseconds are not zero.
void append_micros(std::string& out, const Civil& c) {
  if (c.micro == 0) return;
  out.push_back('.');
  append_num(out, c.micro, 6);
}

// ---- Reading --------------------------------------------------------------

bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// HH[:MM[:SS[.f+]]], hours below 24; fraction digits past microseconds are cut.
bool read_clock(std::string_view text, std::size_t& pos, microseconds& out) {
  int hour = 0, minute = 0, second = 0;
  std::int64_t micro = 0;
  if (!read_digits(text, pos, 2, hour) || hour > 23) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!read_digits(text, pos, 2, minute) || minute > 59) return false;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!read_digits(text, pos, 2, second) || second > 59) return false;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t digits = 0;
        std::int64_t scale = 100000;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
          micro += (text[pos] - '0') * scale;
          scale /= 10;
        }
        if (digits == 0) return false;
      }
    }
  }
  out = microseconds((hour * 3600LL + minute * 60LL + second) * US_PER_S + micro);
  return true;
}

}  // namespace

Instant instant_from_micros(std::int64_t micros) { return Instant(microseconds(micros)); }

std::int64_t micros_since_epoch(Instant value) { return value.time_since_epoch().count(); }

Instant chrome_time_to_datetime(std::int64_t value) {
  return instant_from_micros(add_or(value, -CHROME_EPOCH_OFFSET_US, INT64_LOW));
}

std::int64_t datetime_to_chrome_time(Instant value) {
  return add_or(micros_since_epoch(value), CHROME_EPOCH_OFFSET_US, INT64_HIGH);
}

Instant now_utc() {
  return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

std::optional<Instant> instant_from_milliseconds(double milliseconds) {
  const double seconds = milliseconds / 1000.0;
  if (!std::isfinite(seconds) || std::fabs(seconds) > MAX_SECONDS_FROM_EPOCH) return std::nullopt;
  // Whole seconds, then the fraction rounded to microseconds.
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  return instant_from_micros(static_cast<std::int64_t>(whole) * US_PER_S +
                             static_cast<std::int64_t>(std::nearbyint(fraction * 1e6)));
}

int local_offset_seconds(Instant value) {
  // Offsets change only at zone transitions; cache one hour at a time when the
  // offset is the same at both ends of the hour. Records come mostly in time
  // order, so nearly every call is a hit.
  constexpr std::int64_t BUCKET = 3600;
  thread_local std::int64_t cached_bucket = INT64_LOW;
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
  std::string out = date_seconds(c);
  append_micros(out, c);
  out.push_back(offset < 0 ? '-' : '+');
  int abs_offset = offset < 0 ? -offset : offset;
  append_num(out, abs_offset / 3600, 2);
  out.push_back(':');
  append_num(out, abs_offset % 3600 / 60, 2);
  return out;
}

std::string local_minutes_text(Instant value) {
  int offset = 0;
  return date_minutes(local_civil(value, offset), ' ');
}

std::string local_seconds_text(Instant value) {
  int offset = 0;
  Civil c = local_civil(value, offset);
  std::string out = date_minutes(c, ' ');
  out.push_back(':');
  append_num(out, c.second, 2);
  return out;
}

std::string local_clock_text(Instant value) {
  int offset = 0;
  Civil c = local_civil(value, offset);
  std::string out;
  append_num(out, c.hour, 2);
  out.push_back(':');
  append_num(out, c.minute, 2);
  return out;
}

std::string utc_millis_text(Instant value) {
  Civil c = utc_civil(value);
  std::string out = date_seconds(c);
  out.push_back('.');
  append_num(out, c.micro / 1000, 3);
  out += "+00:00";
  return out;
}

std::string utc_micros_text(Instant value) {
  Civil c = utc_civil(value);
  std::string out = date_seconds(c);
  append_micros(out, c);
  out.push_back('Z');
  return out;
}

std::string utc_date_text(Instant value) { return date_part(utc_civil(value)); }

Instant IsoDateTime::instant() const {
  return Instant(date) + time_of_day - offset.value_or(microseconds(0));
}

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day;
  if (!read_digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !read_digits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(year),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (year < 1 || !date.ok()) return std::nullopt;
  IsoDateTime result;
  result.date = std::chrono::sys_days(date);
  if (pos == text.size()) return result;
  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  if (!read_clock(text, pos, result.time_of_day)) return std::nullopt;
  if (pos == text.size()) return result;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    result.offset = microseconds(0);
    return pos + 1 == text.size() ? std::optional<IsoDateTime>(result) : std::nullopt;
  }
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  const bool west = text[pos] == '-';
  ++pos;
  microseconds offset{0};
  if (text.size() - pos == 4) {  // +HHMM
    int hours = 0, minutes = 0;
    if (!read_digits(text, pos, 2, hours) || hours > 23 || !read_digits(text, pos, 2, minutes) ||
        minutes > 59) {
      return std::nullopt;
    }
    offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
  } else if (!read_clock(text, pos, offset) || pos != text.size()) {
    return std::nullopt;
  }
  result.offset = west ? -offset : offset;
  return result;
}

std::optional<Instant> parse_iso_instant(std::string_view text) {
  std::optional<IsoDateTime> parsed = parse_iso_datetime(text);
  if (!parsed) return std::nullopt;
  return parsed->instant();
}

}  // namespace tabfinch
