#include <gtest/gtest.h>

#include "model/models.h"
#include "support/time.h"

namespace tabfinch {
namespace {

struct Case {
  const char* input;
  const char* expected;  // nullptr: absent
};

TEST(CanonicalizeUrl, ProducesTheCanonicalForm) {
  const Case cases[] = {
      {"HTTP://Example.COM:80/a/b//?utm_source=x&b=2&a=1&a=&c#frag", "http://example.com/a/b?a=&a=1&b=2&c="},
      {"https://User:PaSS@Example.com/x", "https://User:PaSS@example.com/x"},
      {"https://user@example.com/x", "https://user@example.com/x"},
      {"https://:secret@example.com/x", "https://example.com/x"},
      {"https://example.com:443", "https://example.com/"},
      {"https://example.com:444/x/", "https://example.com:444/x"},
      {"http://example.com:0/", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"https://example.com/?q=a+b%2Bc&z=%zz&UTM_Campaign=1", "https://example.com/?q=a+b%2Bc&z=%25zz"},
      {"https://example.org?b=%7e", "https://example.org/?b=~"},
      {"https://example.org/path/?", "https://example.org/path"},
      {"https://example.org/?a=%E2%82", "https://example.org/?a=%EF%BF%BD"},
      {"https://example.org/?a=%E2%82%AC", "https://example.org/?a=%E2%82%AC"},
      {"https://example.org/?x=\xC3\xA9", "https://example.org/?x=%C3%A9"},
      {"https://example.org/?b=1&&a", "https://example.org/?a=&b=1"},
      {"https://example.org/?msclKid=1&k=2", "https://example.org/?k=2"},
      {"https://example.org/?ms\xE2\x84\xAA" "clid=1", "https://example.org/?ms%E2%84%AAclid=1"},
      {"https://example.org/?msc\x6C\xE2\x84\xAAid=1", "https://example.org/"},  // Kelvin sign lower-cases to k
      {"http://[::1]:81/x", "http://::1:81/x"},
      {"http://[::1]/x", "http://::1/x"},
      {"https://example.com///", "https://example.com/"},
      {"https://example.com/A/./../B", "https://example.com/A/./../B"},
      {"  \thttps://exa\nmple.com/x\r  ", "https://example.com/x"},
      {"https://EXAMPLE.com/Pfad#frag?x", "https://example.com/Pfad"},
      {"https://B\xC3\x9C" "CHER.de/", "https://b\xC3\xBC" "cher.de/"},
      {"file:///C:/Users/A/Doc%20X.html?x=1#y", "file:///C:/Users/A/Doc%20X.html?x=1"},
      {"file://SERVER/Share/X", "file://server/Share/X"},
      {"file:C:/x", "file:///C:/x"},
      {"file:////server/x", "file://server/x"},
      {"FILE:///tmp/a?b=2&a=1", "file:///tmp/a?b=2&a=1"},
      {"ftp://host/x", nullptr},
      {"about:blank", nullptr},
      {"chrome://settings", nullptr},
      {"http:///x", nullptr},
      {"https:example.com", nullptr},
      {"http://host:99999/", nullptr},
      {"http://host:8a/", nullptr},
      {"http://host:-1/", nullptr},
      {"http://[::1/", nullptr},
      {"http://::1]/", nullptr},
      {"http://user@/x", nullptr},
      {"example.com/path", nullptr},
      {"", nullptr},
      // NFKC of the host would smuggle in a "/" (U+FF0F) or "@" (U+FF20).
      {"https://evil.com\xEF\xBC\x8F" "good.com/", nullptr},
      {"https://a\xEF\xBC\xA0" "b.com/", nullptr},
  };
  for (const Case& c : cases) {
    auto result = canonicalize_url(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.input << " gave " << result.value_or("");
    } else {
      EXPECT_EQ(result.value_or("<absent>"), c.expected) << c.input;
    }
  }
}

TEST(NormalizeTabTitle, GivesTheComparisonKey) {
  const Case cases[] = {
      {"(3) Posteingang \xE2\x80\x93 Audiowiedergabe", "posteingang"},
      {"Posteingang", "posteingang"},
      {"(3)Inbox", "(3)inbox"},
      {"(12)\xC2\xA0Inbox", "inbox"},
      {"(\xD9\xA3) Inbox", "inbox"},  // Arabic-Indic digit three is a decimal digit
      {" \t\xE3\x80\x80 ", ""},
      {"Stra\xC3\x9F" "e", "strasse"},
      {"STRASSE", "strasse"},
      {"Video - AUDIOWIEDERGABE", "video"},
      {"Video \xC2\xB7 Netzwerkfehler \xE2\x80\x94 mehr", "video"},
      {"Video \xE2\x80\xA2 Arbeit\xC5\xBF" "speichernutzung", "video"},  // long s folds to s
      {"Video - Audiowiedergabe extra", "video - audiowiedergabe extra"},
      {"A - Audiowiedergabe - B - Netzwerkfehler", "a"},
      {"Video -Audiowiedergabe", "video -audiowiedergabe"},
      {"Many   spaces\there", "many spaces here"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_tab_title(c.input), c.expected) << c.input;
}

TEST(DisplayTitleUrl, RecognisesAnAddressShownAsTitle) {
  const Case cases[] = {
      {"example.com/path", "https://example.com/path"},
      {"Example Domain", nullptr},
      {"localhost", nullptr},
      {"example.com \xE2\x80\x93 Audiowiedergabe", "https://example.com"},
      {"example.com:99999", nullptr},
      {"http://127.0.0.1:8766/b/untitled.html", "http://127.0.0.1:8766/b/untitled.html"},
      {"127.0.0.1:8766/b/untitled.html", "https://127.0.0.1:8766/b/untitled.html"},
      {"ftp://example.com", nullptr},
  };
  for (const Case& c : cases) {
    auto result = display_title_url(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.input;
    } else {
      EXPECT_EQ(result.value_or("<absent>"), c.expected) << c.input;
    }
  }
}

TEST(IsWebAddress, OnlyHttpAndHttpsFromTheFirstCharacter) {
  struct WebCase {
    std::string url;
    bool web;
  };
  const WebCase cases[] = {
      {"http://a.example/", true},
      {"HTTPS://a.example/x?y#z", true},
      {"https:a.example", true},
      {"file:///C:/Users/A/secret.txt", false},
      {"file://host/share/x", false},
      {"smb://host/share", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"chrome://settings", false},
      {"about:blank", false},
      {" http://a.example/", false},  // a browser strips what stands in front
      {"\thttp://a.example/", false},
      {"ht\ttp://a.example/", false},
      {"httpx://a.example/", false},
      {"a.example/path", false},
      {"", false},
      {std::string("http://a.example/\0file:///x", 27), false},
  };
  for (const WebCase& c : cases) EXPECT_EQ(is_web_address(c.url), c.web) << c.url;
}

TEST(RegistrableDomain, KeepsTheMainDomain) {
  const Case cases[] = {
      {"https://shop.example.co.uk/x", "example.co.uk"},
      {"https://a.b.example.com/", "example.com"},
      {"https://example.com./", "example.com"},
      {"http://192.168.0.1:8080/", "192.168.0.1"},
      {"http://192.168.00.1/", "00.1"},  // leading zeros: not an address, so two labels
      {"http://localhost/", "localhost"},
      {"https://mail.example.co.de/", "co.de"},
      {"http://[fe80::1%25eth0]/", "fe80::1%25eth0"},
      {"http://[2001:db8::1]/", "2001:db8::1"},
      {"https://user@Sub.Example.COM:8443/", "example.com"},
      {"file:///tmp/a.html", "file:/tmp/a.html"},
      {"chrome://settings/x", "settings"},
      {"http://[::1/", "http://[::1/"},
      {"example.com/path", ":example.com/path"},
  };
  for (const Case& c : cases) EXPECT_EQ(registrable_domain(c.input), c.expected) << c.input;
}

TEST(ChromeTime, ConvertsBothWays) {
  // 2026-12-15 04:16:59.384334 UTC, a visit in the real History fixture.
  const std::int64_t chrome = 13441781819384334;
  Instant instant = chrome_time_to_datetime(chrome);
  EXPECT_EQ(micros_since_epoch(instant), 1797308219384334);
  EXPECT_EQ(datetime_to_chrome_time(instant), chrome);
  EXPECT_EQ(micros_since_epoch(chrome_time_to_datetime(0)), -CHROME_EPOCH_OFFSET_US);
  // The extremes saturate instead of overflowing.
  EXPECT_EQ(micros_since_epoch(chrome_time_to_datetime(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(datetime_to_chrome_time(instant_from_micros(INT64_MAX)), INT64_MAX);
}

TEST(IsoText, UsesTheLocalOffsetInForceAtTheInstant) {
  // The tests run with TZ=Europe/Berlin.
  EXPECT_EQ(iso_text(chrome_time_to_datetime(13441781819384334)), "2026-12-15T05:16:59.384334+01:00");
  EXPECT_EQ(iso_text(instant_from_micros(1783000000000000)), "2026-07-02T15:46:40+02:00");
  // Around the spring change: 01:59:59 CET, then 03:00:00 CEST.
  EXPECT_EQ(iso_text(instant_from_micros(1774832399000000)), "2026-03-30T02:59:59+02:00");
  EXPECT_EQ(iso_text(instant_from_micros(1774746000000000 - 1000000)), "2026-03-29T01:59:59+01:00");
  EXPECT_EQ(iso_text(instant_from_micros(1774746000000000)), "2026-03-29T03:00:00+02:00");
  EXPECT_EQ(local_minutes_text(instant_from_micros(1774746000000000)), "2026-03-29 03:00");
  EXPECT_EQ(local_seconds_text(instant_from_micros(1774746007000000)), "2026-03-29 03:00:07");
  EXPECT_EQ(local_clock_text(instant_from_micros(1774746007000000)), "03:00");
  EXPECT_EQ(iso_text(instant_from_micros(-1)), "1970-01-01T00:59:59.999999+01:00");
}

TEST(TabRecord, KeyAndRecordId) {
  Instant t = instant_from_micros(1797308219384334);
  TabRecord with_id = TabRecord::with_canonical_id("https://A.com/x/", "https://a.com/x", "T", t,
                                                   "Default", false, "history:Default:7:");
  EXPECT_EQ(with_id.record_id(), "history:Default:7:https://a.com/x");
  EXPECT_EQ(with_id.key(), with_id.record_id());
  TabRecord general("https://a.com/x", "https://a.com/x", "T", t, "P", false, "P:s:1");
  EXPECT_EQ(general.record_id(), "P:s:1");
  TabRecord without("https://a.com/x/", "https://a.com/x", "T", t, "P");
  EXPECT_EQ(without.record_id(), "");
  EXPECT_EQ(without.key(), "P:2026-12-15T05:16:59.384334+01:00:https://a.com/x");
  TabRecord renamed = with_id.with_title("U");
  EXPECT_EQ(renamed.title(), "U");
  EXPECT_EQ(renamed.record_id(), with_id.record_id());
  EXPECT_EQ(with_id.title(), "T");
}

}  // namespace
}  // namespace tabfinch
