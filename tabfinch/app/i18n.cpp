/*
 * Looks up interface texts in a constant two-language table and fills the named placeholders in
 * them. translate picks a table through table_for, scans its entries for the key, then copies the
 * text from left to right, using placeholder_char to find where a name in braces ends.
 * system_language reduces the user's locale name to one of the two codes the table holds, so its
 * result can be passed straight to translate. The functions keep no state between calls and need
 * no setup. Unknown languages, keys and placeholder names give a readable text instead of an
 * error.
 */
#include "app/i18n.h"

#include <algorithm>

namespace tabfinch {

// Menu entries that open a dialog and the loading text end in U+2026; the status
// text separates its parts with U+00B7.
constinit const std::array<LanguageTexts, 2> TEXTS = {{
    LanguageTexts{"de", {{
        {"app_title", "Tabfinch"},
        {"file", "Datei"},
        {"reload", "Neu laden"},
        {"export_json", "Auswahl als JSON exportieren…"},
        {"export_csv", "Auswahl als CSV exportieren…"},
        {"apply", "Tabs wiederherstellen"},
        {"exit", "Beenden"},
        {"edit", "Bearbeiten"},
        {"select_all", "Alle auswählen"},
        {"select_none", "Keine auswählen"},
        {"invert", "Auswahl umkehren"},
        {"view", "Ansicht"},
        {"small_tiles", "Kleine Kacheln"},
        {"medium_tiles", "Mittlere Kacheln"},
        {"large_tiles", "Große Kacheln"},
        {"language", "Sprache"},
        {"german", "Deutsch"},
        {"english", "English"},
        {"help", "Hilfe"},
        {"quick_help", "Kurzhilfe"},
        {"website", "Webseite öffnen"},
        {"about", "Info"},
        {"hours", "Zeitraum in Stunden:"},
        {"profile", "Chrome-Profil:"},
        {"find", "Tabs suchen"},
        {"all_profiles", "Alle Profile"},
        {"loading", "Chrome-Verlauf wird gelesen…"},
        {"found", "{count} Tabs angezeigt · {selected} ausgewählt · Seite {page}/{pages}"},
        {"mode_all", "Ansicht: Alle"},
        {"mode_domain", "Ansicht: Domain"},
        {"duplicates_on", "Duplikate: An"},
        {"duplicates_off", "Duplikate: Aus"},
        {"previous_page", "Vorherige Seite"},
        {"next_page", "Nächste Seite"},
        {"none_found", "Im gewählten Zeitraum wurden keine passenden Chrome-Seiten gefunden."},
        {"scan_error", "Chrome-Verlauf konnte nicht gelesen werden:\n{error}"},
        {"selected", "Ausgewählt"},
        {"excluded", "Nicht ausgewählt"},
        {"tile_window", "Fenster {window}, Tab {tab}"},
        {"tile_window_pinned", "Fenster {window}, Tab {tab} (angeheftet)"},
        {"tile_group", "Gruppe: {title}"},
        {"tile_group_untitled", "Gruppe ohne Namen"},
        {"confirm_title", "Tabs übernehmen?"},
        {"confirm", "Sollen die {count} ausgewählten Tabs jetzt wirklich in die laufende {browser}-Sitzung übernommen werden?"},
        {"nothing_selected", "Es sind keine Tabs ausgewählt."},
        {"chrome_missing", "Es ist kein sichtbares {browser}-Fenster geöffnet. Bitte {browser} starten und erneut versuchen."},
        {"multi_title", "Mehrere {browser}-Fenster"},
        {"multi_prompt", "Es wurden {windows} {browser}-Fenster gefunden. Das Fenster mit den meisten Tabs ({tabs}) wird empfohlen:\n\n{title}\n\nSollen die anderen {browser}-Fenster geschlossen und dieses behalten werden? Nicht gespeicherte Formulare in den anderen Fenstern können verloren gehen."},
        {"multi_unknown", "unbekannte Anzahl"},
        {"close_failed", "Nicht alle weiteren {browser}-Fenster wurden geschlossen. Die Übernahme wurde vorsichtshalber abgebrochen."},
        {"apply_ok", "{count} Tabs wurden an {browser} übergeben."},
        {"already_open", "Alle ausgewählten Tabs sind in {browser} bereits geöffnet."},
        {"update_available_title", "Aktualisierung verfügbar"},
        {"update_available", "Tabfinch {version} ist verfügbar. Die Aktualisierung wird in {days} Tagen verpflichtend. Jetzt die Downloadseite öffnen?"},
        {"update_required_title", "Aktualisierung erforderlich"},
        {"update_required", "Tabfinch {version} ist seit mindestens 90 Tagen verfügbar. Diese Version darf erst nach der Aktualisierung weiterarbeiten. Jetzt die Downloadseite öffnen?"},
        {"update_blocked", "Diese Version ist nach Ablauf der 90-Tage-Frist gesperrt. Bitte aktualisieren Sie Tabfinch."},
        {"apply_error", "Die Tabs konnten nicht an {browser} übergeben werden:\n{error}"},
        {"export_ok", "{count} Tabs wurden exportiert."},
        {"help_text", "1. Zeitraum in Stunden wählen.\n2. Tabs suchen.\n3. Mit Alle/Domain zwischen allen Treffern und dem neuesten Treffer je Hauptdomain einschließlich Unterdomains wechseln.\n4. Duplikate an- oder ausschalten.\n5. Kacheln anklicken und Tabs wiederherstellen bestätigen.\n\nDie App liest den Verlauf, Chromes Session- und Tab-Sicherungen sowie aktuelle und ältere komprimierte Session-Buddy-Sicherungen aller Profile. Die jüngsten Tabs stehen zuerst. Ein fettes Kreuz kennzeichnet ausgeschlossene Kacheln. Miniaturen erzeugt ein isolierter Browser ohne Ihre Chrome-Anmeldung."},
        {"about_text", "Tabfinch 0.2.0\n\nEntwickelt von Veskaro.\nCopyright © 2026 Veskaro. Alle Rechte vorbehalten.\n\nKeine Telemetrie, keine Werbung, kein Upload des Browserverlaufs. Der optionale Tab-Logger speichert Momentaufnahmen bis zu 365 Tage ausschließlich lokal. Für Miniatur-Screenshots ruft ein isolierter Browser die jeweilige Webseite direkt auf."},
        {"invalid_hours", "Bitte eine ganze Stundenzahl zwischen 1 und 87600 eingeben."},
        {"logger_setup", "Dauerhaften Tab-Logger aktivieren…"},
        {"logger_missing", "Der Ordner der Tab-Logger-Erweiterung fehlt."},
        {"logger_instructions", "Chrome verlangt bei einer lokalen Erweiterung eine sichtbare Bestätigung.\n\n1. Aktivieren Sie auf chrome://extensions den Entwicklermodus.\n2. Klicken Sie auf ‚Entpackte Erweiterung laden‘.\n3. Wählen Sie diesen Ordner:\n{path}\n\nDanach speichert Tabfinch alle fünf Minuten und bei Tab-Änderungen lokale Momentaufnahmen für bis zu 365 Tage."},
        {"loading_browsers", "Browserverlauf wird gelesen…"},
        {"none_found_browsers", "Im gewählten Zeitraum wurden keine passenden Seiten gefunden."},
        {"scan_error_browsers", "Der Browserverlauf konnte nicht gelesen werden:\n{error}"},
        {"help_text_browsers", "1. Zeitraum in Stunden wählen.\n2. Tabs suchen.\n3. Mit Alle/Domain zwischen allen Treffern und dem neuesten Treffer je Hauptdomain einschließlich Unterdomains wechseln.\n4. Duplikate an- oder ausschalten.\n5. Kacheln anklicken und Tabs wiederherstellen bestätigen.\n\nDie App liest den Verlauf, die Session- und Tab-Sicherungen von {browsers} sowie aktuelle und ältere komprimierte Session-Buddy-Sicherungen aller Profile. Die jüngsten Tabs stehen zuerst. Ein fettes Kreuz kennzeichnet ausgeschlossene Kacheln. Miniaturen erzeugt ein isolierter Browser ohne Ihre Browser-Anmeldung."},
        {"logger_instructions_browser", "{browser} verlangt bei einer lokalen Erweiterung eine sichtbare Bestätigung.\n\n1. Aktivieren Sie auf {page} den Entwicklermodus.\n2. Klicken Sie auf ‚Entpackte Erweiterung laden‘.\n3. Wählen Sie diesen Ordner:\n{path}\n\nDanach speichert Tabfinch alle fünf Minuten und bei Tab-Änderungen lokale Momentaufnahmen für bis zu 365 Tage."},
        {"no_search_match", "Keine Kachel passt zur Suche „{search}“."},
        {"no_browser_data", "Es wurden keine Browserdaten gefunden."},
        {"no_data_folders", "Es wurde kein Datenordner eines Browsers gefunden (gesucht in: {folders})."},
        {"open_url", "URL im Browser öffnen"},
        {"copy_url", "URL kopieren"},
        {"export_failed", "Die Datei konnte nicht geschrieben werden:\n{error}"},
        {"search", "Suchen…"},
        {"search_tiles", "Kacheln durchsuchen"},
        {"settings_unusable", "Die gespeicherten Einstellungen konnten nicht verwendet werden; das Fenster beginnt mit den Standardeinstellungen:\n{error}"},
        {"settings_unsaved", "Die Einstellungen können nicht gespeichert werden; Änderungen gelten nur, bis das Fenster geschlossen wird:\n{error}"},
        {"browsers_and", "{first} und {last}"},
        {"browsers_or", "{first} oder {last}"},
        {"left_out_long", "{count} Tabs wurden ausgelassen, weil ihre Adressen länger als die {limit} Zeichen sind, die eine Befehlszeile an {browser} übergeben kann."},
        {"left_out_nul", "{count} Tabs wurden ausgelassen, weil ihre Adressen ein NUL-Zeichen enthalten, das keine Befehlszeile an {browser} übergeben kann."},
        {"logger_size_limit", "Das Tab-Archiv hat seine Größengrenze erreicht: Seit {since} entfernt Tabfinch die ältesten Momentaufnahmen, zuletzt solche bis zum {through}."},
        {"website_failed", "Die Webseite konnte nicht geöffnet werden:\n{address}"},
        {"no_preview_browser", "Für die Vorschauen wird {browsers} benötigt; keiner wurde gefunden (gesucht: {looked})."},
        {"no_data_folder", "Unter {folder} wurde kein Chrome-Datenordner gefunden."},
        {"browser_profile", "Browserprofil:"},
        {"profile_group", "Profile von {browser}"},
        {"encrypted_session", "Die Sitzungsdateien des Profils {profile} sind verschlüsselt. Seine geöffneten und zuletzt geschlossenen Tabs können daher nur aus dem Verlauf und dem Tab-Logger stammen."},
        {"encrypted_sessions", "Die Sitzungsdateien der Profile {profiles} sind verschlüsselt. Geöffnete und zuletzt geschlossene Tabs dieser Profile können daher nur aus dem Verlauf und dem Tab-Logger stammen."},
        {"history_left_out", "Der Verlauf des Profils {profile} konnte nicht gelesen werden und fehlt in den Ergebnissen ({error})."},
        {"restore_into_one", "In ein Fenster übernehmen…"},
        {"restore_confirm", "{tabs} Tabs in {windows} Fenstern aus {profiles} Profilen wiederherstellen? Nichts, was jetzt geöffnet ist, wird geschlossen."},
        {"restore_done", "{tabs} Tabs wurden in {windows} neuen Fenstern wiederhergestellt."},
        {"restore_open_already", "{count} Tabs wurden ausgelassen, weil sie bereits geöffnet sind."},
        {"restore_no_pins", "Nicht wiederhergestellt: {pins} Anheftungen und {groups} Tabgruppen. Über die Befehlszeile kann ein Browser keine Tabs anheften und keine Gruppen bilden, und die Tabfinch-Erweiterung ist in diesem Profil nicht aktiviert; die Tabs selbst wurden geöffnet."},
        {"restore_missing_profile", "Das Profil {profile} gibt es nicht mehr; seine Tabs wurden im Standardprofil des Browsers geöffnet."},
        {"restore_fallback", "Die Tabfinch-Erweiterung hat {count} Fenster nicht rechtzeitig übernommen; sie wurden stattdessen über die Befehlszeile geöffnet."},
        {"restore_failed_parts", "Die Tabfinch-Erweiterung konnte {tabs} Tabs, {pins} Anheftungen und {groups} Tabgruppen nicht wiederherstellen."},
        {"restore_unreported", "Die Tabfinch-Erweiterung hat zu {count} Fenstern nichts gemeldet; ob deren Anheftungen und Gruppen wiederhergestellt wurden, ist nicht bekannt."},
        {"nothing_opened", "Es wurde nichts geöffnet."},
        {"restore_running", "Eine Wiederherstellung läuft noch."},
        {"unexpected_error", "Ein unerwarteter Fehler ist aufgetreten:\n{error}"},
    }}},
    LanguageTexts{"en", {{
        {"app_title", "Tabfinch"},
        {"file", "File"},
        {"reload", "Reload"},
        {"export_json", "Export selection as JSON…"},
        {"export_csv", "Export selection as CSV…"},
        {"apply", "Restore tabs"},
        {"exit", "Exit"},
        {"edit", "Edit"},
        {"select_all", "Select all"},
        {"select_none", "Select none"},
        {"invert", "Invert selection"},
        {"view", "View"},
        {"small_tiles", "Small tiles"},
        {"medium_tiles", "Medium tiles"},
        {"large_tiles", "Large tiles"},
        {"language", "Language"},
        {"german", "Deutsch"},
        {"english", "English"},
        {"help", "Help"},
        {"quick_help", "Quick help"},
        {"website", "Open website"},
        {"about", "About"},
        {"hours", "Time range in hours:"},
        {"profile", "Chrome profile:"},
        {"find", "Find tabs"},
        {"all_profiles", "All profiles"},
        {"loading", "Reading Chrome history…"},
        {"found", "{count} tabs shown · {selected} selected · Page {page}/{pages}"},
        {"mode_all", "View: All"},
        {"mode_domain", "View: Domain"},
        {"duplicates_on", "Duplicates: On"},
        {"duplicates_off", "Duplicates: Off"},
        {"previous_page", "Previous page"},
        {"next_page", "Next page"},
        {"none_found", "No matching Chrome pages were found in the selected time range."},
        {"scan_error", "Chrome history could not be read:\n{error}"},
        {"selected", "Selected"},
        {"excluded", "Not selected"},
        {"tile_window", "Window {window}, tab {tab}"},
        {"tile_window_pinned", "Window {window}, tab {tab} (pinned)"},
        {"tile_group", "Group: {title}"},
        {"tile_group_untitled", "Group without a name"},
        {"confirm_title", "Restore tabs?"},
        {"confirm", "Do you really want to restore the {count} selected tabs to the running {browser} session now?"},
        {"nothing_selected", "No tabs are selected."},
        {"chrome_missing", "No visible {browser} window is open. Please start {browser} and try again."},
        {"multi_title", "Multiple {browser} windows"},
        {"multi_prompt", "{windows} {browser} windows were found. The window with the most tabs ({tabs}) is recommended:\n\n{title}\n\nClose the other {browser} windows and keep this one? Unsaved forms in the other windows may be lost."},
        {"multi_unknown", "unknown count"},
        {"close_failed", "Not all additional {browser} windows were closed. The restore was cancelled as a precaution."},
        {"apply_ok", "{count} tabs were handed to {browser}."},
        {"already_open", "All selected tabs are already open in {browser}."},
        {"update_available_title", "Update available"},
        {"update_available", "Tabfinch {version} is available. The update becomes mandatory in {days} days. Open the download page now?"},
        {"update_required_title", "Update required"},
        {"update_required", "Tabfinch {version} has been available for at least 90 days. This version cannot continue until it is updated. Open the download page now?"},
        {"update_blocked", "This version is blocked after the 90-day grace period. Please update Tabfinch."},
        {"apply_error", "The tabs could not be handed to {browser}:\n{error}"},
        {"export_ok", "{count} tabs were exported."},
        {"help_text", "1. Choose a time range in hours.\n2. Find tabs.\n3. Use All/Domain to switch between all matches and the newest match per main domain including subdomains.\n4. Turn duplicates on or off.\n5. Click tiles and confirm Restore tabs.\n\nThe app reads history, Chrome session and tab backups, plus current and older compressed Session Buddy backups from every profile. Newest tabs appear first. A bold cross marks excluded tiles. An isolated browser creates previews without your Chrome login."},
        {"about_text", "Tabfinch 0.2.0\n\nMade by Veskaro.\nCopyright © 2026 Veskaro. All rights reserved.\n\nNo telemetry, no advertising, no browser-history upload. The optional tab logger stores snapshots locally for up to 365 days. An isolated browser directly requests each page to create miniature screenshots."},
        {"invalid_hours", "Enter a whole number of hours between 1 and 87600."},
        {"logger_setup", "Enable persistent tab logger…"},
        {"logger_missing", "The tab logger extension folder is missing."},
        {"logger_instructions", "Chrome requires visible confirmation for a local extension.\n\n1. Enable Developer mode at chrome://extensions.\n2. Click ‘Load unpacked’.\n3. Select this folder:\n{path}\n\nTabfinch will then save local snapshots every five minutes and on tab changes for up to 365 days."},
        {"loading_browsers", "Reading browser history…"},
        {"none_found_browsers", "No matching pages were found in the selected time range."},
        {"scan_error_browsers", "The browser history could not be read:\n{error}"},
        {"help_text_browsers", "1. Choose a time range in hours.\n2. Find tabs.\n3. Use All/Domain to switch between all matches and the newest match per main domain including subdomains.\n4. Turn duplicates on or off.\n5. Click tiles and confirm Restore tabs.\n\nThe app reads history, the session and tab backups of {browsers}, plus current and older compressed Session Buddy backups from every profile. Newest tabs appear first. A bold cross marks excluded tiles. An isolated browser creates previews without your browser login."},
        {"logger_instructions_browser", "{browser} requires visible confirmation for a local extension.\n\n1. Enable Developer mode at {page}.\n2. Click ‘Load unpacked’.\n3. Select this folder:\n{path}\n\nTabfinch will then save local snapshots every five minutes and on tab changes for up to 365 days."},
        {"no_search_match", "No tile matches the search “{search}”."},
        {"no_browser_data", "No browser data was found."},
        {"no_data_folders", "No browser's data folder was found (looked in: {folders})."},
        {"open_url", "Open URL in browser"},
        {"copy_url", "Copy URL"},
        {"export_failed", "The file could not be written:\n{error}"},
        {"search", "Search…"},
        {"search_tiles", "Search tiles"},
        {"settings_unusable", "The saved settings could not be used; the window starts with the default settings:\n{error}"},
        {"settings_unsaved", "The settings cannot be saved; changes last only until the window closes:\n{error}"},
        {"browsers_and", "{first} and {last}"},
        {"browsers_or", "{first} or {last}"},
        {"left_out_long", "{count} tabs were left out: their addresses are longer than the {limit} characters that a command line can hand to {browser}."},
        {"left_out_nul", "{count} tabs were left out: their addresses contain a NUL character, which no command line can hand to {browser}."},
        {"logger_size_limit", "The tab archive has reached its size limit: since {since}, Tabfinch has been removing its oldest snapshots, most recently those up to {through}."},
        {"website_failed", "The website could not be opened:\n{address}"},
        {"no_preview_browser", "Previews need {browsers}; none was found (looked for: {looked})."},
        {"no_data_folder", "No Chrome data folder was found at {folder}."},
        {"browser_profile", "Browser profile:"},
        {"profile_group", "Profiles of {browser}"},
        {"encrypted_session", "The session files of profile {profile} are encrypted: its open and recently closed tabs can come only from History and the tab logger."},
        {"encrypted_sessions", "The session files of profiles {profiles} are encrypted: their open and recently closed tabs can come only from History and the tab logger."},
        {"history_left_out", "The History of profile {profile} could not be read and is left out ({error})."},
        {"restore_into_one", "Restore into one window…"},
        {"restore_confirm", "Restore {tabs} tabs in {windows} windows of {profiles} profiles? Nothing that is open now is closed."},
        {"restore_done", "{tabs} tabs were restored in {windows} new windows."},
        {"restore_open_already", "{count} tabs were left out because they are open already."},
        {"restore_no_pins", "Not restored: {pins} pins and {groups} tab groups. A browser's command line cannot pin tabs or make groups, and the Tabfinch extension is not enabled in that profile; the tabs themselves were opened."},
        {"restore_missing_profile", "The profile {profile} no longer exists; its tabs went into the browser's default profile."},
        {"restore_fallback", "The Tabfinch extension did not take {count} windows in time; they were opened by the command line instead."},
        {"restore_failed_parts", "The Tabfinch extension could not restore {tabs} tabs, {pins} pins and {groups} tab groups."},
        {"restore_unreported", "The Tabfinch extension did not report on {count} windows; whether their pins and groups were restored is not known."},
        {"nothing_opened", "Nothing was opened."},
        {"restore_running", "A restore is still running."},
        {"unexpected_error", "An unexpected error occurred:\n{error}"},
    }}},
}};

namespace {

// Finds the table by exact, case-sensitive comparison of the code, so "de" selects German while
// "DE" or "de-DE" matches nothing and ends in the fallback. The returned reference points into
// TEXTS, which lives as long as the program, so callers may hold on to it and to views of its
// texts.
const LanguageTexts& table_for(std::string_view language) {
  for (const LanguageTexts& table : TEXTS) {
    if (table.language == language) return table;
  }
  // This second pass runs only when no code matched. It looks for English by its code and not by
  // its position, so the fallback stays right if the two tables change places.
  for (const LanguageTexts& table : TEXTS) {
    if (table.language == "en") return table;
  }
  // Every path has to return a reference to a real table. The array holds two elements, so back()
  // is valid, and in the present order it is the English table as well.
  return TEXTS.back();
}

// Tests plain ASCII ranges, so the answer doesn't depend on the C locale as std::isalnum would.
// The bytes of a multi-byte UTF-8 character lie outside these ranges whether char is signed or
// not, so a name ends at the first such byte. A new placeholder in the table must therefore keep
// to ASCII letters, digits and underscores, or it will be shown as literal text.
bool placeholder_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Works in two steps: find the text, then build the result in one pass over it. For "en",
// "tile_window" and the values window = 2 and tab = 5, the text "Window {window}, tab {tab}"
// becomes "Window 2, tab 5". The result is a string of its own, so the views passed in need to
// live only for the duration of the call.
std::string translate(std::string_view language, std::string_view key, TextValues values) {
  const LanguageTexts& table = table_for(language);
  // Starting with the key means that an unknown key needs no separate branch. It then runs through
  // the same replacement loop as a table text, so a name in braces inside an unknown key would be
  // filled too.
  std::string_view text = key;
  // A linear search from the front that stops at the first match. If a key stood twice in one
  // table, the earlier entry would win and the later one would never be shown.
  for (const TextEntry& entry : table.texts) {
    if (entry.key == key) {
      text = entry.text;
      break;
    }
  }
  std::string out;
  // The template's length is only a first estimate. Values may be longer or shorter than their
  // placeholders, and the string grows by itself when needed.
  out.reserve(text.size());
  std::size_t pos = 0;
  // Each round deals with one opening brace. At the start of a round, everything before pos has
  // already been written to out, and both branches below move pos past that brace, so the loop
  // must end.
  while (pos < text.size()) {
    std::size_t open = text.find('{', pos);
    // Without a further brace the rest is plain text, which the append after the loop copies. A
    // text with no placeholders leaves here in the first round and is copied whole.
    if (open == std::string_view::npos) break;
    // close walks over the characters of the name and stops at the first one that can't belong to
    // it, or at the end of the text. In "Window {window}, tab {tab}" the first brace is at 7, so
    // close starts at 8 and stops at 14, on the closing brace.
    std::size_t close = open + 1;
    while (close < text.size() && placeholder_char(text[close])) ++close;
    // The text before the brace is copied in either case, whether or not a placeholder follows. In
    // the example, the first round copies the 7 characters from 0 and the second the 6 characters
    // from 15.
    out.append(text.substr(pos, open - pos));
    // Three things make a placeholder: the name ended before the text did, a closing brace follows
    // it directly, and the name isn't empty. So "{count", "{a b}" and "{}" all count as literal
    // text. The length test has to come first, because close may equal the size and must not be
    // used as an index then.
    if (close < text.size() && text[close] == '}' && close > open + 1) {
      // Both braces are left out of the name: with open = 7 and close = 14, it is the 6 characters
      // from 8, "window".
      std::string_view name = text.substr(open + 1, close - open - 1);
      // Names are compared exactly, including case. If the caller passes one name twice, the first
      // pair is used; passed names that the text doesn't contain are simply ignored.
      auto found = std::find_if(values.begin(), values.end(),
                                [&](const auto& value) { return value.first == name; });
      if (found != values.end()) {
        // The value goes into out while the scan continues in text, and this is what keeps
        // inserted braces from being read as placeholders. A tab group titled "{count}" is shown
        // just so. Replacing in place and searching again would break that.
        out += found->second.text();
      } else {
        // Copies the name with both braces, 8 characters for "{window}", so a value the caller
        // didn't pass shows up in the window instead of leaving a gap.
        out.append(text.substr(open, close + 1 - open));
      }
      // Continues behind the closing brace, whether a value was inserted or the placeholder was
      // kept. After "{window}" in the example, pos is 15.
      pos = close + 1;
    } else {
      // Only the brace itself is written, and the scan resumes right behind it, not at close, so a
      // placeholder that starts at the next character is still found. With count = 3, "{{count}}"
      // gives "{3}": the first brace is literal, the inner name is replaced, and the last brace is
      // copied as the tail. Doubled braces are thus no escape for a single one.
      out.push_back('{');
      pos = open + 1;
    }
  }
  // Copies what follows the last brace handled. When the text ends with a placeholder, pos equals
  // the size and the tail is empty, which substr allows. It would throw std::out_of_range for a
  // start beyond the end, and std::min rules that out.
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Returns only codes that have a table in TEXTS. An empty locale name needs no special case: it
// fails the prefix test and gives English. Another interface language would need a branch here as
// well as its own table.
std::string system_language() {
  std::string name = user_locale_name();
  // Lowers ASCII letters by hand, so "DE-at" becomes "de-at" and other bytes stay as they are.
  // std::tolower would depend on the C locale, and passing it a negative char is undefined
  // behaviour.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. "de_at" gives German, while "nl_de" gives English, although "de" occurs later in
  // it. The name must already be in lower case here.
  return name.rfind("de", 0) == 0 ? "de" : "en";
}

}  // namespace tabfinch
