#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/i18n.h"
#include "testing/helpers.h"
#include "support/text.h"

namespace tabfinch {
namespace {

std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> names;
  std::string s(text);
  std::regex pattern("\\{([a-z_]+)\\}");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(Texts, BothLanguagesHoldTheSameKeysInTheSameOrder) {
  ASSERT_EQ(TEXTS.size(), 2u);
  EXPECT_EQ(TEXTS[0].language, "de");
  EXPECT_EQ(TEXTS[1].language, "en");
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < TEXT_COUNT; ++i) {
    const TextEntry& de = TEXTS[0].texts[i];
    const TextEntry& en = TEXTS[1].texts[i];
    EXPECT_EQ(de.key, en.key);
    EXPECT_TRUE(std::regex_match(std::string(de.key), std::regex("[a-z]+(_[a-z]+)*"))) << de.key;
    EXPECT_TRUE(seen.insert(de.key).second) << "twice: " << de.key;
    EXPECT_TRUE(is_valid_utf8(de.text) && is_valid_utf8(en.text)) << de.key;
    EXPECT_EQ(placeholders(de.text), placeholders(en.text)) << de.key;
    // Three full stops never stand for the ellipsis character.
    EXPECT_EQ(de.text.find("..."), std::string_view::npos) << de.key;
    EXPECT_EQ(en.text.find("..."), std::string_view::npos) << de.key;
  }
  EXPECT_EQ(TEXTS[0].texts.front().key, "app_title");
  EXPECT_EQ(TEXTS[0].texts.back().key, "unexpected_error");  // the window's own texts come last
  // The multi-line texts stand after the entries they follow.
  auto index = [](std::string_view key) {
    for (std::size_t i = 0; i < TEXT_COUNT; ++i) {
      if (TEXTS[1].texts[i].key == key) return i;
    }
    return TEXT_COUNT;
  };
  EXPECT_EQ(index("multi_prompt"), index("multi_title") + 1);
  EXPECT_EQ(index("multi_unknown"), index("multi_prompt") + 1);
  EXPECT_EQ(index("help_text"), index("export_ok") + 1);
  EXPECT_EQ(index("about_text"), index("help_text") + 1);
  EXPECT_EQ(index("invalid_hours"), index("about_text") + 1);
  EXPECT_EQ(index("logger_instructions"), index("logger_missing") + 1);
}

TEST(Texts, TypographicCharactersAreTheRightCodePoints) {
  struct Case {
    const char* language;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"en", "export_json", "Export selection as JSON\u2026"},
      {"de", "export_csv", "Auswahl als CSV exportieren\u2026"},
      {"en", "loading", "Reading Chrome history\u2026"},
      {"de", "logger_setup", "Dauerhaften Tab-Logger aktivieren\u2026"},
      {"de", "large_tiles", "Gro\u00DFe Kacheln"},
      {"de", "apply", "Tabs wiederherstellen"},
      {"en", "found", "{count} tabs shown \u00B7 {selected} selected \u00B7 Page {page}/{pages}"},
      {"de", "scan_error", "Chrome-Verlauf konnte nicht gelesen werden:\n{error}"},
      {"en", "update_blocked", "This version is blocked after the 90-day grace period. Please update Tabfinch."},
      {"de", "update_required",
       "Tabfinch {version} ist seit mindestens 90 Tagen verf\u00FCgbar. Diese Version darf erst nach der "
       "Aktualisierung weiterarbeiten. Jetzt die Downloadseite \u00F6ffnen?"},
      {"en", "logger_instructions",
       "Chrome requires visible confirmation for a local extension.\n\n1. Enable Developer mode at "
       "chrome://extensions.\n2. Click \u2018Load unpacked\u2019.\n3. Select this folder:\n{path}\n\nTabfinch will "
       "then save local snapshots every five minutes and on tab changes for up to 365 days."},
      {"de", "logger_instructions",
       "Chrome verlangt bei einer lokalen Erweiterung eine sichtbare Best\u00E4tigung.\n\n1. Aktivieren Sie auf "
       "chrome://extensions den Entwicklermodus.\n2. Klicken Sie auf \u201AEntpackte Erweiterung laden\u2018.\n3. "
       "W\u00E4hlen Sie diesen Ordner:\n{path}\n\nDanach speichert Tabfinch alle f\u00FCnf Minuten und bei "
       "Tab-\u00C4nderungen lokale Momentaufnahmen f\u00FCr bis zu 365 Tage."},
  };
  for (const Case& c : cases) EXPECT_EQ(translate(c.language, c.key), c.text) << c.language << " " << c.key;
}

TEST(Texts, AboutTextHasThreeParagraphsAndItsOwnVersion) {
  for (const char* language : {"de", "en"}) {
    std::string about = translate(language, "about_text");
    EXPECT_EQ(about.rfind("Tabfinch 0.2.0\n\n", 0), 0u);
    std::size_t first = about.find("\n\n"), second = about.find("\n\n", first + 2);
    ASSERT_NE(second, std::string::npos);
    std::string credit = about.substr(first + 2, second - first - 2);
    EXPECT_EQ(std::count(credit.begin(), credit.end(), '\n'), 1) << credit;
    EXPECT_NE(credit.find("Veskaro"), std::string::npos);
    EXPECT_EQ(about.find("\n\n", second + 2), std::string::npos);
  }
  EXPECT_EQ(translate("en", "about_text").substr(translate("en", "about_text").rfind("\n\n") + 2).rfind("No telemetry, no advertising", 0), 0u);
}

TEST(Tr, LooksUpAndFillsIn) {
  EXPECT_EQ(translate("de", "found", {{"count", 3}, {"selected", 2}, {"page", 1}, {"pages", 1}}),
            "3 Tabs angezeigt \u00B7 2 ausgew\u00E4hlt \u00B7 Seite 1/1");
  EXPECT_EQ(translate("fr", "find"), "Find tabs");
  EXPECT_EQ(translate("", "find"), "Find tabs");
  EXPECT_EQ(translate("de", "find"), "Tabs suchen");
  EXPECT_EQ(translate("de", "no_such_key"), "no_such_key");
  EXPECT_EQ(translate("en", "no_{count}_key", {{"count", 5}}), "no_5_key");
  // Values that no placeholder names are ignored; inserted values are not scanned again.
  EXPECT_EQ(translate("en", "apply_ok", {{"count", std::size_t{20000}}, {"browser", "Chrome"}, {"unused", "x"}}), "20000 tabs were handed to Chrome.");
  EXPECT_EQ(translate("en", "scan_error", {{"error", "bad {count} {error}"}}),
            "Chrome history could not be read:\nbad {count} {error}");
  EXPECT_EQ(translate("en", "confirm", {{"count", "\u2026"}, {"browser", "Chrome"}}),
            "Do you really want to restore the \u2026 selected tabs to the running Chrome session now?");
  EXPECT_EQ(translate("en", "multi_prompt", {{"windows", 3}, {"tabs", translate("en", "multi_unknown")}, {"title", "T"}, {"browser", "Chrome"}}),
            "3 Chrome windows were found. The window with the most tabs (unknown count) is recommended:\n\nT\n\n"
            "Close the other Chrome windows and keep this one? Unsaved forms in the other windows may be lost.");
  EXPECT_EQ(translate("en", "update_available", {{"version", "0.3.0"}, {"days", -1LL}}),
            "Tabfinch 0.3.0 is available. The update becomes mandatory in -1 days. Open the download page now?");
  EXPECT_EQ(translate("en", "apply_ok"), "{count} tabs were handed to {browser}.");
  // The restore texts name the browser; Chrome's read as they always did.
  EXPECT_EQ(translate("en", "chrome_missing", {{"browser", "Chrome"}}),
            "No visible Chrome window is open. Please start Chrome and try again.");
  EXPECT_EQ(translate("en", "chrome_missing", {{"browser", "Opera GX"}}),
            "No visible Opera GX window is open. Please start Opera GX and try again.");
  EXPECT_EQ(translate("de", "multi_title", {{"browser", "Chrome"}}), "Mehrere Chrome-Fenster");
  EXPECT_EQ(translate("de", "close_failed", {{"browser", "Edge"}}),
            "Nicht alle weiteren Edge-Fenster wurden geschlossen. Die \u00DCbernahme wurde vorsichtshalber abgebrochen.");
  EXPECT_EQ(translate("en", "browsers_and", {{"first", "Chrome, Edge"}, {"last", "Brave"}}),
            "Chrome, Edge and Brave");
}

TEST(SystemLanguage, GermanLocalesGiveGerman) {
  struct Case {
    std::optional<std::string> lc_all, lc_ctype, lang, language;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "de_AT.UTF-8", std::nullopt, "de"},
      {std::nullopt, std::nullopt, "de_CH", std::nullopt, "de"},
      {std::nullopt, std::nullopt, "DE_de", std::nullopt, "de"},
      {std::nullopt, std::nullopt, "en_US.UTF-8", std::nullopt, "en"},
      {std::nullopt, std::nullopt, "fr_FR", std::nullopt, "en"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en"},
      {std::nullopt, std::nullopt, "C", std::nullopt, "en"},
      {"de_DE.UTF-8", std::nullopt, "en_US", std::nullopt, "de"},
      {"", "de_DE", "en_US", std::nullopt, "de"},
      {std::nullopt, "en_GB", "de_DE", std::nullopt, "en"},
      {std::nullopt, std::nullopt, "", "de:en", "de"},
      {std::nullopt, std::nullopt, std::nullopt, "fr:de", "en"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv a("LC_ALL", c.lc_all), b("LC_CTYPE", c.lc_ctype), d("LANG", c.lang), e("LANGUAGE", c.language);
    EXPECT_EQ(system_language(), c.expected) << c.lang.value_or("-") << " " << c.language.value_or("-");
  }
}

}  // namespace
}  // namespace tabfinch
