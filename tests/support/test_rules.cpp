// The shared rules of support/: time texts, character counting, decimal
// numbers, digests and compact JSON. Each has one implementation that the
// archive, the host, the scan and the update check all call.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "support/digest.h"
#include "support/json.h"
#include "support/text.h"
#include "support/time.h"

namespace tabfinch {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;

// The microsecond form drops its fraction on a whole second and writes six digits otherwise, so
// 500 microseconds become .000500, while the millisecond form always has three. Times before 1970
// round down: -1 belongs to the last millisecond of 1969-12-31, not to midnight.
TEST(UtcTexts, FixedFormsOfTheStoredFiles) {
  struct Case {
    std::int64_t micros;
    const char* millis;
    const char* micros_text;
    const char* date;
  };
  const Case cases[] = {
      {1772360100123456, "2026-03-01T10:15:00.123+00:00", "2026-03-01T10:15:00.123456Z",
       "2026-03-01"},
      {1772360100000000, "2026-03-01T10:15:00.000+00:00", "2026-03-01T10:15:00Z", "2026-03-01"},
      {1772360100000500, "2026-03-01T10:15:00.000+00:00", "2026-03-01T10:15:00.000500Z",
       "2026-03-01"},
      {0, "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00Z", "1970-01-01"},
      {-1, "1969-12-31T23:59:59.999+00:00", "1969-12-31T23:59:59.999999Z", "1969-12-31"},
      {951782399999999, "2000-02-28T23:59:59.999+00:00", "2000-02-28T23:59:59.999999Z",
       "2000-02-28"},
      {951782400000000, "2000-02-29T00:00:00.000+00:00", "2000-02-29T00:00:00Z", "2000-02-29"},
      {253402300799999999, "9999-12-31T23:59:59.999+00:00", "9999-12-31T23:59:59.999999Z",
       "9999-12-31"},
  };
  for (const Case& c : cases) {
    Instant value = instant_from_micros(c.micros);
    EXPECT_EQ(utc_millis_text(value), c.millis) << c.micros;
    EXPECT_EQ(utc_micros_text(value), c.micros_text) << c.micros;
    EXPECT_EQ(utc_date_text(value), c.date) << c.micros;
    // Every written form reads back; the millisecond form loses the rest.
    EXPECT_EQ(parse_iso_instant(c.micros_text), value) << c.micros_text;
    // The expected value is rounded towards the past, also below zero, where % alone leaves a
    // negative remainder. For -1 the sum is (-1 + 1000) % 1000 = 999, and -1 - 999 = -1000, the
    // instant that 23:59:59.999 names.
    EXPECT_EQ(parse_iso_instant(c.millis),
              instant_from_micros(c.micros - (c.micros % 1000 + 1000) % 1000))
        << c.millis;
  }
}

TEST(IsoDateTime, ReadsTheAcceptedForms) {
  // An empty offset means that the text named none, which is different from the zero of Z. Digits
  // past the sixth decimal are cut, not rounded: 30,1234567 gives 30123456 microseconds. A minus
  // sign covers the whole offset, its minutes and seconds included.
  struct Case {
    const char* text;
    std::int64_t date_micros;  // midnight of the date in the text's own offset
    microseconds time_of_day;
    std::optional<microseconds> offset;
  };
  const std::int64_t day = 1772323200000000;  // 2026-03-01
  const Case cases[] = {
      {"2026-03-01", day, microseconds(0), std::nullopt},
      {"2026-03-01T10", day, hours(10), std::nullopt},
      {"2026-03-01t10:15", day, hours(10) + minutes(15), std::nullopt},
      {"2026-03-01 10:15:30", day, hours(10) + minutes(15) + microseconds(30000000), std::nullopt},
      {"2026-03-01T10:15:30.5", day, hours(10) + minutes(15) + microseconds(30500000),
       std::nullopt},
      {"2026-03-01T10:15:30,1234567", day, hours(10) + minutes(15) + microseconds(30123456),
       std::nullopt},
      {"2026-03-01T10:15Z", day, hours(10) + minutes(15), microseconds(0)},
      {"2026-03-01T10:15z", day, hours(10) + minutes(15), microseconds(0)},
      {"2026-03-01T10:15+0130", day, hours(10) + minutes(15), hours(1) + minutes(30)},
      {"2026-03-01T10:15-05", day, hours(10) + minutes(15), -hours(5)},
      {"2026-03-01T10:15+01:30", day, hours(10) + minutes(15), hours(1) + minutes(30)},
      {"2026-03-01T10:15-01:30:15.25", day, hours(10) + minutes(15),
       -(hours(1) + minutes(30) + microseconds(15250000))},
  };
  for (const Case& c : cases) {
    std::optional<IsoDateTime> parsed = parse_iso_datetime(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    // The parsed date is not shifted by the offset. As an Instant it is midnight of the day
    // written in the text, so every case yields the same value.
    EXPECT_EQ(Instant(parsed->date), instant_from_micros(c.date_micros)) << c.text;
    EXPECT_EQ(parsed->time_of_day, c.time_of_day) << c.text;
    EXPECT_EQ(parsed->offset, c.offset) << c.text;
  }
  // The instant subtracts the offset; without one the text counts as UTC.
  EXPECT_EQ(parse_iso_instant("2026-03-01T11:15:00.123+01:00"),
            instant_from_micros(1772360100123000));
  // Subtracting a negative offset moves the time forward: 05:15 at -0500 is 10:15 UTC, the same
  // instant as 11:15 at +01:00.
  EXPECT_EQ(parse_iso_instant("2026-03-01T05:15:00.123-0500"),
            instant_from_micros(1772360100123000));
  EXPECT_EQ(parse_iso_instant("2026-03-01T10:15:00.123"), instant_from_micros(1772360100123000));
  // Half past midnight at +01:00 is 23:30 UTC of the day before, which lies 1800 seconds, or
  // 1800000000 microseconds, ahead of the midnight in day.
  EXPECT_EQ(parse_iso_instant("2026-03-01T00:30+01:00"), instant_from_micros(day - 1800000000));
}

// A text that breaks a rule gives nothing, not a partly filled result. Month, day and hour need
// two digits, 2026 has no 29 February, hour 24 and second 60 are out of range, a separator needs a
// time after it, and nothing may follow the last field.
TEST(IsoDateTime, RefusesWhatIsNotADateAndTime) {
  for (const char* bad : {"",
                          "yesterday",
                          "2026-3-01",
                          "2026-03-1",
                          "20260301",
                          "0000-01-01",
                          "2026-02-29",
                          "2026-13-01",
                          "2026-03-01T",
                          "2026-03-01X10:15",
                          "2026-03-01T24:00",
                          "2026-03-01T10:60",
                          "2026-03-01T10:15:60",
                          "2026-03-01T10:15:00.",
                          "2026-03-01T10:15:00.5x",
                          "2026-03-01T10:15Zulu",
                          "2026-03-01T10:15+",
                          "2026-03-01T10:15+1",
                          "2026-03-01T10:15+24:00",
                          "2026-03-01T10:15+0160",
                          "2026-03-01T10:15+01:00x",
                          "2026-03-01T1:15",
                          "2026-03-01 "}) {
    EXPECT_EQ(parse_iso_datetime(bad), std::nullopt) << bad;
  }
}

// Fractions round to the nearest microsecond: 0.0006 ms is 0.6 microseconds and gives 1, 0.0004 ms
// gives 0. The value 1e14 is still accepted, but one millisecond more is not, nor are infinity and
// NaN, which have no integer form.
TEST(MillisecondTimes, RoundToTheMicrosecondAndStayInRange) {
  struct Case {
    double millis;
    std::optional<std::int64_t> micros;
  };
  const Case cases[] = {
      {1772360100123.0, 1772360100123000},
      {1772360100123.4567, 1772360100123457},
      {0.0004, 0},
      {0.0006, 1},
      {-0.0006, -1},
      {-1.0, -1000},
      {1e14, 100000000000000000},
      {1e14 + 1, std::nullopt},
      {-1e14 - 1, std::nullopt},
      {1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Instant> got = instant_from_milliseconds(c.millis);
    if (c.micros) {
      // ASSERT_TRUE leaves the test when got is empty, which keeps the dereference below it valid.
      ASSERT_TRUE(got.has_value()) << c.millis;
      EXPECT_EQ(micros_since_epoch(*got), *c.micros) << c.millis;
    } else {
      EXPECT_FALSE(got.has_value()) << c.millis;
    }
  }
}

// The counts fix how broken bytes are grouped. E2 82 is a valid beginning of a longer sequence and
// counts once. In F0 80 80 and ED A0 80 the second byte may not follow the first, so each byte
// counts by itself and the total is 3.
TEST(CodePoints, CountAndCutByCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string first_two;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 3, "ab"},
      {"\u00e9\u20ac\U0001F680", 3, "\u00e9\u20ac"},
      {"a\U0001F680b", 3, "a\U0001F680"},
      // Each maximal ill-formed sequence is one character, as sanitize_utf8 sees it.
      {"\x80\x80"
       "a",
       3, "\x80\x80"},
      {"\xE2\x82"
       "a",
       2,
       "\xE2\x82"
       "a"},
      {"\xF0\x80\x80", 3, "\xF0\x80"},
      {"\xED\xA0\x80", 3, "\xED\xA0"},
      {"a\xC3", 2, "a\xC3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_point_count(c.text), c.count) << c.text;
    // Repair must turn each counted unit into exactly one character. If the two counts differed, a
    // length measured on raw text would not hold for the repaired text.
    EXPECT_EQ(code_point_count(sanitize_utf8(c.text)), c.count) << c.text;
    // The cut returns the original bytes and repairs nothing, so damaged sequences come back as
    // they were. A limit above the count returns the whole text.
    EXPECT_EQ(first_code_points(c.text, 2), c.first_two) << c.text;
    EXPECT_EQ(first_code_points(c.text, 100), c.text);
    EXPECT_EQ(first_code_points(c.text, 0), "");
  }
}

TEST(DecimalNumber, ReadsDecimalTextOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12", 12.0},
      {" -12.5 ", -12.5},
      {"+3", 3.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"2E-2", 0.02},
      {"-0", -0.0},
      {"\u00a07\u3000", 7.0},
  };
  // Blanks around the number are ignored, including the no-break and the ideographic space of the
  // last case.
  for (const Case& c : cases) EXPECT_EQ(decimal_number(c.text), c.value) << c.text;
  // Hexadecimal, inf and nan are refused although strtod would read them. 1e400 is too large for a
  // double and 1e-400 too small; both are refused instead of turning into infinity or zero.
  for (const char* bad : {"", ".", "1e", "0x10", "1,5", "inf", "nan", "1 2", "++1", "1e400", "-1e400",
                          "1e-400"}) {
    EXPECT_EQ(decimal_number(bad), std::nullopt) << bad;
  }
  // A string that holds a number counts as that number, but true is not 1 and null is not 0.
  EXPECT_EQ(json_number(nlohmann::json(7)), 7.0);
  EXPECT_EQ(json_number(nlohmann::json(" 7.25")), 7.25);
  EXPECT_EQ(json_number(nlohmann::json(true)), std::nullopt);
  EXPECT_EQ(json_number(nlohmann::json(nullptr)), std::nullopt);
  EXPECT_EQ(json_number(nlohmann::json::array({1})), std::nullopt);
}

TEST(Digest, Sha256AsLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Each byte gives two digits with its leading zero kept, so 0x0f becomes 0f.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_text(bytes, 4), "000fa5ff");
  EXPECT_EQ(hex_text(bytes, 0), "");
}

TEST(Json, CompactAndPrettyFormsAgreeWithTheLibraryOnValidText) {
  // The sample mixes escapes, a control character, a non-ASCII letter and empty containers at
  // several depths, as these have their own output rules. The ordered type keeps members in text
  // order.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(
      R"({"status":"ok","tabs":3,"list":[1,-2.5,true,null,"a\"b\\c\n\u0001/\u00e9"],"empty":{},"none":[],)"
      R"("nested":{"x":[{"y":[]}]}})");
  EXPECT_EQ(dump_json_compact(value), value.dump());
  EXPECT_EQ(dump_json(value), value.dump(2));
  EXPECT_EQ(dump_json_compact(nlohmann::ordered_json::object()), "{}");
  // Invalid UTF-8 is written as U+FFFD instead of failing.
  nlohmann::ordered_json broken;
  broken["error"] = std::string("bad \xFF byte");
  EXPECT_EQ(dump_json_compact(broken), "{\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(Json, EmptyMeansNothingThere) {
  using nlohmann::json;
  for (const json& empty : {json(nullptr), json(false), json(0), json(0u), json(0.0), json(""),
                            json::array(), json::object(), json(json::value_t::discarded)}) {
    EXPECT_TRUE(json_empty(empty)) << empty.dump();
  }
  // Only the value itself is judged, not what it holds: [0] and {"a":null} count as full although
  // their contents are empty, and so does a string of one blank.
  for (const json& full : {json(true), json(-1), json(1u), json(0.5), json(" "), json::array({0}),
                           json::object({{"a", nullptr}})}) {
    EXPECT_FALSE(json_empty(full)) << full.dump();
  }
}

TEST(AsciiPrefix, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(starts_with_ascii_ci("HTTPS://a", "https://"));
  EXPECT_TRUE(starts_with_ascii_ci("urn:uuid:x", "urn:uuid:"));
  EXPECT_FALSE(starts_with_ascii_ci("http", "https://"));
  // The two letters differ only in case, but in their second byte, 89 against A9. Folding stops at
  // ASCII, so they do not match.
  EXPECT_FALSE(starts_with_ascii_ci("\xC3\x89tape", "\xC3\xA9"));
}

}  // namespace
}  // namespace tabfinch
