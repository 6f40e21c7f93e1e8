#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "model/browsers.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

TEST(BrowserTable, EveryRowIsCompleteAndTellsItselfApart) {
  ASSERT_EQ(browsers().front().id, BrowserId::chrome);
  EXPECT_EQ(&chrome_browser(), &browsers().front());
  std::set<std::string_view> prefixes;
  std::set<std::string> folders;
  std::set<int> preview_orders;
  for (const Browser& row : browsers()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(&browser(row.id), &row);
    EXPECT_FALSE(row.name.empty());
    EXPECT_FALSE(row.short_name.empty());
    EXPECT_FALSE(row.windows_roots.empty());
    EXPECT_FALSE(row.install_places.empty());
    EXPECT_TRUE(row.executable.ends_with(".exe"));
    const bool chromium = row.family == BrowserFamily::chromium;
    EXPECT_EQ(row.window_class, chromium ? "Chrome_WidgetWin_1" : "");
    EXPECT_TRUE(row.host_registry_key.starts_with("Software\\") &&
                row.host_registry_key.ends_with("\\NativeMessagingHosts"));
    EXPECT_EQ(row.host_folder, chromium ? "NativeMessagingHosts" : "");
    EXPECT_EQ(row.host_places.empty(), chromium);
    for (const InstallPlace& place : row.install_places) {
      EXPECT_TRUE(place.path.ends_with(row.executable) ||
                  (row.executable == "opera.exe" && place.path.ends_with("launcher.exe")));
    }
    // A profile key prefix never clashes with a folder name (":" is not
    // allowed in Windows file names) nor with another browser's.
    EXPECT_EQ(row.key_prefix.find(':'), std::string_view::npos);
    EXPECT_TRUE(prefixes.insert(row.key_prefix).second);
    // No two browsers share an install folder: the folder of an image tells
    // them apart.
    for (const InstallPlace& place : row.install_places) {
      std::string_view folder = place.path.substr(0, place.path.rfind('/'));
      EXPECT_TRUE(folders.insert(std::string(place.variable) + "/" + std::string(folder)).second)
          << folder;
    }
    if (row.preview_order != 0) {
      EXPECT_TRUE(preview_orders.insert(row.preview_order).second);
    }
  }
  // Each browser's own extensions page; only Chrome takes "--new-tab" and has
  // a not-found text of its own.
  for (const Browser& row : browsers()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(row.family == BrowserFamily::chromium ? row.extensions_page.ends_with("://extensions")
                                                      : row.extensions_page == "about:addons");
    const bool chrome = &row == &chrome_browser();
    EXPECT_EQ(row.tab_switch,
              chrome ? "--new-tab" : row.family == BrowserFamily::chromium ? "--" : "");
    EXPECT_EQ(row.not_found_message.empty(), !chrome);
  }
  EXPECT_EQ(browser(BrowserId::edge).extensions_page, "edge://extensions");
  EXPECT_EQ(browser(BrowserId::brave).extensions_page, "brave://extensions");
  EXPECT_EQ(browser(BrowserId::chromium).extensions_page, "chrome://extensions");
  EXPECT_EQ(browser(BrowserId::edge).preview_order, 1);  // Edge first, then Chrome
  EXPECT_EQ(chrome_browser().preview_order, 2);
  // Chrome and Chromium share their image name, as Opera and Opera GX do: the
  // folder in the image path tells them apart.
  EXPECT_EQ(chrome_browser().executable, browser(BrowserId::chromium).executable);
  EXPECT_EQ(browser(BrowserId::opera).executable, browser(BrowserId::opera_gx).executable);
}

TEST(BrowserTable, NativeHostPlaces) {
  EXPECT_EQ(chrome_browser().host_registry_key, "Software\\Google\\Chrome\\NativeMessagingHosts");
  EXPECT_EQ(browser(BrowserId::edge_dev).host_registry_key,
            "Software\\Microsoft\\Edge\\NativeMessagingHosts");
  // Vivaldi on Windows looks in Chrome's key only.
  EXPECT_EQ(browser(BrowserId::vivaldi).host_registry_key, chrome_browser().host_registry_key);
}

// The installer and the host scripts register the host where the table says
// each browser looks: the same registry keys and the same folders, each once.
TEST(BrowserTable, TheHostRegistrationsListTheTablesPlaces) {
  std::set<std::string> keys, folders;
  // The Firefox family's registrations are not made yet.
  for (const Browser& row : browsers()) {
    if (row.family != BrowserFamily::chromium) continue;
    keys.insert(std::string(row.host_registry_key));
    for (const DataRoot& root : row.other_roots) {
      if (root.base == RootBase::xdg_config) folders.insert(std::string(root.path));
    }
  }
  auto matches = [](const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
         it != std::sregex_iterator(); ++it) {
      found.insert((*it)[1]);
    }
    return found;
  };
  const fs::path source = TABFINCH_SOURCE_DIR;
  const std::string nsis = test::read_text(source / "cmake/packaging/NSIS.template.in");
  EXPECT_EQ(matches(nsis, R"(!define HOST_KEY\w* "([^"]+)\\\$\{HOST_NAME\}")"), keys);
  const std::string ps1 = test::read_text(source / "extension/native-host/register-native-host.ps1");
  EXPECT_EQ(matches(ps1, R"("HKCU:\\([^"]+)\\\$Name")"), keys);
  const std::string sh = test::read_text(source / "extension/native-host/register-native-host.sh");
  std::set<std::string> listed = matches(sh, R"re(\$config/([A-Za-z-]+(?:/[A-Za-z-]+)?)")re");
  std::set<std::string> others = matches(sh, R"re(for other in ([^;]+); do)re");
  ASSERT_EQ(others.size(), 1u) << "the loop over the other browsers' folders";
  std::string words = std::regex_replace(*others.begin(), std::regex(R"(\\\n)"), " ");
  std::istringstream stream(words);
  for (std::string word; stream >> word;) listed.insert(word);
  listed.erase("$other");
  EXPECT_EQ(listed, folders);
}

// One column chooses the readers; the Firefox family's rows follow
// Chromium's, so that Chrome's lines come first and unchanged.
TEST(BrowserTable, TheFirefoxFamilyRows) {
  const BrowserId family[] = {BrowserId::firefox, BrowserId::librewolf, BrowserId::waterfox,
                              BrowserId::floorp, BrowserId::zen};
  std::set<BrowserId> firefox(std::begin(family), std::end(family));
  bool seen_firefox = false;
  for (const Browser& row : browsers()) {
    SCOPED_TRACE(std::string(row.name));
    const bool expected = firefox.count(row.id) > 0;
    EXPECT_EQ(row.family == BrowserFamily::firefox, expected);
    if (seen_firefox) {
      EXPECT_TRUE(expected) << "a Chromium row after the Firefox family";
    }
    seen_firefox = seen_firefox || expected;
    if (!expected) continue;
    EXPECT_EQ(row.host_registry_key, "Software\\Mozilla\\NativeMessagingHosts");
    // Its profile by name, as an argument of its own; plain addresses, since
    // it has no end of switches and reads "--" as one.
    EXPECT_EQ(row.profile_switch, "-P");
    EXPECT_TRUE(row.profile_switch_apart);
    EXPECT_EQ(row.tab_switch, "");
    EXPECT_EQ(row.end_of_switches, "");
    EXPECT_EQ(row.new_window_switch, "");
    EXPECT_EQ(row.preview_order, 0);
    EXPECT_FALSE(row.root_may_be_profile);
    for (const DataRoot& place : row.host_places) {
      EXPECT_EQ(place.base, RootBase::home);
      EXPECT_TRUE(place.path.ends_with("/native-messaging-hosts")) << place.path;
    }
  }
  EXPECT_EQ(chrome_browser().family, BrowserFamily::chromium);
  EXPECT_EQ(browser(BrowserId::firefox).key_prefix, "Firefox");
  EXPECT_EQ(browser(BrowserId::firefox).executable, "firefox.exe");
  EXPECT_EQ(browser_profile_key(browser(BrowserId::zen), "Default (release)"),
            "Zen:Default (release)");
  EXPECT_EQ(browser_of_profile_key("Firefox:default-release"), &browser(BrowserId::firefox));
  EXPECT_EQ(browser_profile_name(browser(BrowserId::firefox), "default-release"),
            "default-release (Firefox)");
  EXPECT_EQ(browser(BrowserId::firefox).host_places.front().path,
            ".mozilla/native-messaging-hosts");
  EXPECT_EQ(browser(BrowserId::librewolf).host_places.front().path,
            ".librewolf/native-messaging-hosts");
  EXPECT_EQ(browser(BrowserId::waterfox).host_places.front().path,
            ".waterfox/native-messaging-hosts");
}

TEST(BrowserTable, SessionNumberingOfEachBrowser) {
  for (const Browser& row : browsers()) {
    if (row.id == BrowserId::vivaldi) continue;
    EXPECT_EQ(row.sessions.numbering, CHROME_SESSION_NUMBERING) << row.name;
  }
  const SessionNumbering& vivaldi = browser(BrowserId::vivaldi).sessions.numbering;
  EXPECT_EQ(vivaldi.last_active_time, 23);
  EXPECT_EQ(vivaldi.tab_ext_data, 21);
  EXPECT_EQ(vivaldi.update_tab_navigation, 6);
  EXPECT_EQ(vivaldi.tabs_selected_navigation_in_tab, 4);  // tab-restore files: Chrome's numbers
  EXPECT_EQ(browser(BrowserId::vivaldi).sessions.panel_member, "panelId");
  EXPECT_EQ(CHROME_SESSION_NUMBERING.last_active_time, 21);
  EXPECT_FALSE(CHROME_SESSION_NUMBERING.tab_ext_data);
}

TEST(BrowserTable, ProfileKeysAndNames) {
  const Browser& chrome = chrome_browser();
  const Browser& edge = browser(BrowserId::edge);
  EXPECT_EQ(browser_profile_key(chrome, "Profile 1"), "Profile 1");
  EXPECT_EQ(browser_profile_name(chrome, "Person 1"), "Person 1");
  EXPECT_EQ(browser_profile_key(edge, "Default"), "Edge:Default");
  EXPECT_EQ(browser_profile_key(browser(BrowserId::opera_gx), ""), "Opera GX");
  EXPECT_EQ(browser_profile_name(edge, "Person 1"), "Person 1 (Edge)");
}

TEST(BrowserTable, TheBrowserOfAProfileKey) {
  struct Case {
    const char* key;
    std::optional<BrowserId> expected;  // absent: the tab archive's
  };
  const Case cases[] = {
      {"Default", BrowserId::chrome},
      {"Profile 1", BrowserId::chrome},
      {"", BrowserId::chrome},
      {"Edge:Default", BrowserId::edge},
      {"Edge Beta:Profile 2", BrowserId::edge_beta},
      {"Edge Dev:Default", BrowserId::edge_dev},
      {"Brave:Default", BrowserId::brave},
      {"Vivaldi:Default", BrowserId::vivaldi},
      {"Opera", BrowserId::opera},  // a root that is itself the profile
      {"Opera:Default", BrowserId::opera},
      {"Opera GX", BrowserId::opera_gx},
      {"Opera GX:Default", BrowserId::opera_gx},
      {"Chromium:Default", BrowserId::chromium},
      {"Yandex:Default", BrowserId::yandex},
      {"Chrome Beta:Default", BrowserId::chrome_beta},
      {"Chrome Dev:Profile 1", BrowserId::chrome_dev},
      {"Chrome Canary:Default", BrowserId::chrome_canary},
      {"Chrome Beta", BrowserId::chrome},  // a Chrome profile folder of that name
      // Only Opera's rows may have the prefix alone as their key.
      {"Edge", BrowserId::chrome},
      {"Edgeways", BrowserId::chrome},
      {"Logger 1a2b3c4d", std::nullopt},
      {"Logger ", std::nullopt},
  };
  for (const Case& c : cases) {
    const Browser* row = browser_of_profile_key(c.key);
    if (!c.expected) {
      EXPECT_EQ(row, nullptr) << c.key;
    } else {
      ASSERT_NE(row, nullptr) << c.key;
      EXPECT_EQ(row->id, *c.expected) << c.key;
    }
  }
  // Every key the table makes leads back to its row.
  for (const Browser& row : browsers()) {
    EXPECT_EQ(browser_of_profile_key(browser_profile_key(row, "Profile 3")), &row) << row.name;
    if (row.root_may_be_profile) {
      EXPECT_EQ(browser_of_profile_key(browser_profile_key(row, "")), &row);
    }
  }
}

TEST(BrowserTable, ContainerPrefixes) {
  const SessionFormat& brave = browser(BrowserId::brave).sessions;
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"containers+550e8400-e29b-41d4-a716-446655440000:https://example.com/a",
       "https://example.com/a"},
      {"containers+Work:http://x.example/", "http://x.example/"},
      {"https://example.com/", "https://example.com/"},
      {"containers+:https://example.com/", "containers+:https://example.com/"},
      {"containers+a_b:https://example.com/", "containers+a_b:https://example.com/"},
      {"containers+abc", "containers+abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_container_prefix(brave, c.url), c.expected) << c.url;
  EXPECT_EQ(strip_container_prefix(CHROME_SESSION_FORMAT, cases[0].url), cases[0].url);
}

std::string root_of(BrowserId id, PathRules rules, const RootEnvironment& env) {
  std::optional<fs::path> root = browser_data_root(browser(id), rules, env);
  return root ? root->generic_string() : "-";
}

TEST(BrowserRoots, WindowsRulesWhenLocalAppDataIsSet) {
  TempFolder temp;
  RootEnvironment env{temp / "Local", temp / "Roaming", temp / "config", temp / "home"};
  const std::string t = temp.path().generic_string();
  for (PathRules rules : {PathRules::windows, PathRules::xdg}) {
    EXPECT_EQ(root_of(BrowserId::chrome, rules, env), t + "/Local/Google/Chrome/User Data");
    EXPECT_EQ(root_of(BrowserId::edge, rules, env), t + "/Local/Microsoft/Edge/User Data");
    EXPECT_EQ(root_of(BrowserId::brave, rules, env),
              t + "/Local/BraveSoftware/Brave-Browser/User Data");
    EXPECT_EQ(root_of(BrowserId::vivaldi, rules, env), t + "/Local/Vivaldi/User Data");
    EXPECT_EQ(root_of(BrowserId::chromium, rules, env), t + "/Local/Chromium/User Data");
    EXPECT_EQ(root_of(BrowserId::yandex, rules, env), t + "/Local/Yandex/YandexBrowser/User Data");
    EXPECT_EQ(root_of(BrowserId::chrome_beta, rules, env), t + "/Local/Google/Chrome Beta/User Data");
    EXPECT_EQ(root_of(BrowserId::chrome_dev, rules, env), t + "/Local/Google/Chrome Dev/User Data");
    EXPECT_EQ(root_of(BrowserId::chrome_canary, rules, env), t + "/Local/Google/Chrome SxS/User Data");
    // Opera's profiles are roaming.
    EXPECT_EQ(root_of(BrowserId::opera, rules, env), t + "/Roaming/Opera Software/Opera Stable");
    EXPECT_EQ(root_of(BrowserId::opera_gx, rules, env),
              t + "/Roaming/Opera Software/Opera GX Stable");
  }
  env.app_data.reset();
  EXPECT_EQ(root_of(BrowserId::opera, PathRules::xdg, env), "-");
}

// The folders looked in are named only while no browser has its own; each
// once (Chromium's folder is also Chrome's second candidate elsewhere).
TEST(BrowserRoots, MissingDataRootsOnlyWhenNoBrowserHasOne) {
  TempFolder temp;
  RootEnvironment windows{temp / "Local", temp / "Roaming", std::nullopt, temp / "home"};
  std::vector<fs::path> missing = missing_data_roots(PathRules::windows, windows);
  ASSERT_EQ(missing.size(), browsers().size());
  EXPECT_EQ(missing.front(), below(temp / "Local", "Google/Chrome/User Data"));
  EXPECT_EQ(missing[1], below(temp / "Local", "Microsoft/Edge/User Data"));
  fs::create_directories(below(temp / "Roaming", "Opera Software/Opera Stable"));
  EXPECT_TRUE(missing_data_roots(PathRules::windows, windows).empty());

  RootEnvironment xdg{std::nullopt, std::nullopt, std::nullopt, temp / "home"};
  missing = missing_data_roots(PathRules::xdg, xdg);
  EXPECT_EQ(std::set<fs::path>(missing.begin(), missing.end()).size(), missing.size());
  EXPECT_EQ(missing.front(), temp / "home/.config/google-chrome");
  EXPECT_NE(std::find(missing.begin(), missing.end(), temp / "home/.config/chromium"),
            missing.end());
  fs::create_directories(temp / "home/.config/chromium");
  EXPECT_TRUE(missing_data_roots(PathRules::xdg, xdg).empty());
  // No root can be formed: nothing to name (the scan tells its own error).
  EXPECT_TRUE(missing_data_roots(PathRules::windows, RootEnvironment{}).empty());
}

TEST(BrowserRoots, WindowsWithoutLocalAppDataHasNone) {
  TempFolder temp;
  RootEnvironment env{std::nullopt, temp / "Roaming", temp / "config", temp / "home"};
  for (const Browser& row : browsers()) {
    EXPECT_FALSE(browser_data_root(row, PathRules::windows, env)) << row.name;
  }
}

TEST(BrowserRoots, XdgRulesWithoutLocalAppData) {
  TempFolder temp;
  const std::string t = temp.path().generic_string();
  RootEnvironment env{std::nullopt, temp / "Roaming", std::nullopt, temp / "home"};
  EXPECT_EQ(root_of(BrowserId::chrome, PathRules::xdg, env), t + "/home/.config/google-chrome");
  EXPECT_EQ(root_of(BrowserId::edge, PathRules::xdg, env), t + "/home/.config/microsoft-edge");
  EXPECT_EQ(root_of(BrowserId::brave, PathRules::xdg, env),
            t + "/home/.config/BraveSoftware/Brave-Browser");
  EXPECT_EQ(root_of(BrowserId::vivaldi, PathRules::xdg, env), t + "/home/.config/vivaldi");
  EXPECT_EQ(root_of(BrowserId::opera, PathRules::xdg, env), t + "/home/.config/opera");
  EXPECT_EQ(root_of(BrowserId::chromium, PathRules::xdg, env), t + "/home/.config/chromium");
  EXPECT_EQ(root_of(BrowserId::opera_gx, PathRules::xdg, env), "-");  // Windows only
  EXPECT_EQ(root_of(BrowserId::chrome_beta, PathRules::xdg, env), t + "/home/.config/google-chrome-beta");
  EXPECT_EQ(root_of(BrowserId::chrome_dev, PathRules::xdg, env),
            t + "/home/.config/google-chrome-unstable");

  // XDG_CONFIG_HOME replaces ~/.config.
  env.xdg_config_home = temp / "config";
  EXPECT_EQ(root_of(BrowserId::edge, PathRules::xdg, env), t + "/config/microsoft-edge");

  // Snap and Flatpak places count when the usual one is missing.
  fs::create_directories(temp / "home/snap/chromium/common/chromium");
  EXPECT_EQ(root_of(BrowserId::chromium, PathRules::xdg, env),
            t + "/home/snap/chromium/common/chromium");
  fs::create_directories(temp / "home/.var/app/com.microsoft.Edge/config/microsoft-edge");
  EXPECT_EQ(root_of(BrowserId::edge, PathRules::xdg, env),
            t + "/home/.var/app/com.microsoft.Edge/config/microsoft-edge");
  fs::create_directories(temp / "config/microsoft-edge");
  EXPECT_EQ(root_of(BrowserId::edge, PathRules::xdg, env), t + "/config/microsoft-edge");

  // Chrome takes Chromium's folder when only that one exists (as ever).
  fs::create_directories(temp / "config/chromium");
  EXPECT_EQ(root_of(BrowserId::chrome, PathRules::xdg, env), t + "/config/chromium");
  fs::create_directories(temp / "config/google-chrome");
  EXPECT_EQ(root_of(BrowserId::chrome, PathRules::xdg, env), t + "/config/google-chrome");

  // Without a home folder, only the roots below XDG_CONFIG_HOME are formed.
  env.home.reset();
  EXPECT_EQ(root_of(BrowserId::vivaldi, PathRules::xdg, env), t + "/config/vivaldi");
  env.xdg_config_home.reset();
  EXPECT_EQ(root_of(BrowserId::vivaldi, PathRules::xdg, env), "-");
}

TEST(BrowserRoots, TheEnvironmentIsReadAsTheRulesSay) {
  TempFolder temp;
  test::ScopedEnv local("LOCALAPPDATA", "");
  test::ScopedEnv roaming("APPDATA", (temp / "Roaming").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  test::ScopedEnv home("HOME", (temp / "home").string());
  RootEnvironment env = current_root_environment();
  EXPECT_FALSE(env.local_app_data);  // empty counts as unset
  EXPECT_EQ(env.app_data, temp / "Roaming");
  EXPECT_FALSE(env.xdg_config_home);  // relative values are ignored
#ifndef _WIN32
  EXPECT_EQ(env.home, temp / "home");
#endif
}

TEST(BrowserRoots, TheFirefoxFamilysRoots) {
  TempFolder temp;
  const std::string t = temp.path().generic_string();
  RootEnvironment windows{temp / "Local", temp / "Roaming", temp / "config", temp / "home"};
  // Roaming, whatever the rules.
  EXPECT_EQ(root_of(BrowserId::firefox, PathRules::windows, windows), t + "/Roaming/Mozilla/Firefox");
  EXPECT_EQ(root_of(BrowserId::librewolf, PathRules::windows, windows), t + "/Roaming/LibreWolf");
  EXPECT_EQ(root_of(BrowserId::waterfox, PathRules::windows, windows), t + "/Roaming/Waterfox");
  EXPECT_EQ(root_of(BrowserId::floorp, PathRules::windows, windows), t + "/Roaming/Floorp");
  EXPECT_EQ(root_of(BrowserId::zen, PathRules::windows, windows), t + "/Roaming/zen");

  RootEnvironment xdg{std::nullopt, std::nullopt, temp / "config", temp / "home"};
  // Nothing there: the old place is named.
  EXPECT_EQ(root_of(BrowserId::firefox, PathRules::xdg, xdg), t + "/home/.mozilla/firefox");
  EXPECT_EQ(root_of(BrowserId::waterfox, PathRules::xdg, xdg), t + "/home/.waterfox");
  EXPECT_EQ(root_of(BrowserId::floorp, PathRules::xdg, xdg), t + "/home/.floorp");
  struct Case {
    BrowserId id;
    std::string folder;  // below the temporary folder
  };
  const Case cases[] = {
      {BrowserId::firefox, "config/mozilla/firefox"},
      {BrowserId::firefox, "home/snap/firefox/common/.mozilla/firefox"},
      {BrowserId::firefox, "home/.var/app/org.mozilla.firefox/.mozilla/firefox"},
      {BrowserId::librewolf, "config/librewolf"},
      {BrowserId::zen, "config/zen"},
      {BrowserId::zen, "home/.var/app/app.zen_browser.zen/.zen"},
  };
  for (const Case& c : cases) {
    TempFolder one;
    RootEnvironment env{std::nullopt, std::nullopt, one / "config", one / "home"};
    fs::create_directories(one / c.folder);
    EXPECT_EQ(root_of(c.id, PathRules::xdg, env), one.path().generic_string() + "/" + c.folder);
  }
  // Where both are, the old one is kept, as the browser keeps it.
  fs::create_directories(temp / "config/mozilla/firefox");
  fs::create_directories(temp / "home/.mozilla/firefox");
  EXPECT_EQ(root_of(BrowserId::firefox, PathRules::xdg, xdg), t + "/home/.mozilla/firefox");
}

}  // namespace
}  // namespace tabfinch
