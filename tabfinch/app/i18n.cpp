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
        {"apply", "Übernehmen"},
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
        {"english", "Englisch"},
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
        {"help_text", "1. Zeitraum in Stunden wählen.\n2. Tabs suchen.\n3. Mit Alle/Domain zwischen allen Treffern und dem neuesten Treffer je Hauptdomain einschließlich Unterdomains wechseln.\n4. Duplikate an- oder ausschalten.\n5. Kacheln anklicken und Übernehmen bestätigen.\n\nDie App liest den Verlauf, Chromes Session- und Tab-Sicherungen sowie aktuelle und ältere komprimierte Session-Buddy-Sicherungen aller Profile. Die jüngsten Tabs stehen zuerst. Ein fettes Kreuz kennzeichnet ausgeschlossene Kacheln. Miniaturen erzeugt ein isolierter Browser ohne Ihre Chrome-Anmeldung."},
        {"about_text", "Tabfinch 0.2.0\n\nEntwickelt von Veskaro.\nCopyright © 2026 Veskaro. Alle Rechte vorbehalten.\n\nKeine Telemetrie, keine Werbung, kein Upload des Browserverlaufs. Der optionale Tab-Logger speichert Momentaufnahmen bis zu 365 Tage ausschließlich lokal. Für Miniatur-Screenshots ruft ein isolierter Browser die jeweilige Webseite direkt auf."},
        {"invalid_hours", "Bitte eine ganze Stundenzahl zwischen 1 und 87600 eingeben."},
        {"logger_setup", "Dauerhaften Tab-Logger aktivieren…"},
        {"logger_missing", "Der Ordner der Tab-Logger-Erweiterung fehlt."},
        {"logger_instructions", "Chrome verlangt bei einer lokalen Erweiterung eine sichtbare Bestätigung.\n\n1. Aktivieren Sie auf chrome://extensions den Entwicklermodus.\n2. Klicken Sie auf ‚Entpackte Erweiterung laden‘.\n3. Wählen Sie diesen Ordner:\n{path}\n\nDanach speichert Tabfinch alle fünf Minuten und bei Tab-Änderungen lokale Momentaufnahmen für bis zu 365 Tage."},
        {"open_url", "URL im Browser öffnen"},
        {"copy_url", "URL kopieren"},
        {"export_failed", "Die Datei konnte nicht geschrieben werden:\n{error}"},
        {"search", "Suchen…"},
        {"search_tiles", "Kacheln durchsuchen"},
        {"settings_unusable", "Die gespeicherten Einstellungen konnten nicht verwendet werden; das Fenster beginnt mit den Standardeinstellungen:\n{error}"},
        {"settings_unsaved", "Die Einstellungen können nicht gespeichert werden; Änderungen gelten nur, bis das Fenster geschlossen wird:\n{error}"},
        {"browsers_and", "{first} und {last}"},
        {"left_out_long", "{count} Tabs wurden ausgelassen, weil ihre Adressen länger als die {limit} Zeichen sind, die eine Befehlszeile an {browser} übergeben kann."},
        {"left_out_nul", "{count} Tabs wurden ausgelassen, weil ihre Adressen ein NUL-Zeichen enthalten, das keine Befehlszeile an {browser} übergeben kann."},
        {"logger_size_limit", "Das Tab-Archiv hat seine Größengrenze erreicht: Seit {since} entfernt Tabfinch die ältesten Momentaufnahmen, zuletzt solche bis zum {through}."},
        {"website_failed", "Die Webseite konnte nicht geöffnet werden:\n{address}"},
        {"no_preview_browser", "Für die Vorschauen wird Microsoft Edge oder Google Chrome benötigt (unter Linux auch Chromium); keiner wurde gefunden (gesucht: {looked})."},
        {"no_data_folder", "Unter {folder} wurde kein Chrome-Datenordner gefunden."},
        {"browser_profile", "Browserprofil:"},
        {"profile_group", "Profile von {browser}"},
        {"encrypted_session", "Die Sitzungsdateien des Profils {profile} sind verschlüsselt. Seine geöffneten und zuletzt geschlossenen Tabs können daher nur aus dem Verlauf und dem Tab-Logger stammen."},
        {"encrypted_sessions", "Die Sitzungsdateien der Profile {profiles} sind verschlüsselt. Geöffnete und zuletzt geschlossene Tabs dieser Profile können daher nur aus dem Verlauf und dem Tab-Logger stammen."},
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
        {"german", "German"},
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
        {"open_url", "Open URL in browser"},
        {"copy_url", "Copy URL"},
        {"export_failed", "The file could not be written:\n{error}"},
        {"search", "Search…"},
        {"search_tiles", "Search tiles"},
        {"settings_unusable", "The saved settings could not be used; the window starts with the default settings:\n{error}"},
        {"settings_unsaved", "The settings cannot be saved; changes last only until the window closes:\n{error}"},
        {"browsers_and", "{first} and {last}"},
        {"left_out_long", "{count} tabs were left out: their addresses are longer than the {limit} characters that a command line can hand to {browser}."},
        {"left_out_nul", "{count} tabs were left out: their addresses contain a NUL character, which no command line can hand to {browser}."},
        {"logger_size_limit", "The tab archive has reached its size limit: since {since}, Tabfinch has been removing its oldest snapshots, most recently those up to {through}."},
        {"website_failed", "The website could not be opened:\n{address}"},
        {"no_preview_browser", "Previews need Microsoft Edge or Google Chrome (on Linux also Chromium); none was found (looked for: {looked})."},
        {"no_data_folder", "No Chrome data folder was found at {folder}."},
        {"browser_profile", "Browser profile:"},
        {"profile_group", "Profiles of {browser}"},
        {"encrypted_session", "The session files of profile {profile} are encrypted: its open and recently closed tabs can come only from History and the tab logger."},
        {"encrypted_sessions", "The session files of profiles {profiles} are encrypted: their open and recently closed tabs can come only from History and the tab logger."},
        {"unexpected_error", "An unexpected error occurred:\n{error}"},
    }}},
}};

namespace {

const LanguageTexts& table_for(std::string_view language) {
  for (const LanguageTexts& table : TEXTS) {
    if (table.language == language) return table;
  }
  for (const LanguageTexts& table : TEXTS) {
    if (table.language == "en") return table;
  }
  return TEXTS.back();
}

bool placeholder_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string translate(std::string_view language, std::string_view key, TextValues values) {
  const LanguageTexts& table = table_for(language);
  std::string_view text = key;
  for (const TextEntry& entry : table.texts) {
    if (entry.key == key) {
      text = entry.text;
      break;
    }
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = open + 1;
    while (close < text.size() && placeholder_char(text[close])) ++close;
    out.append(text.substr(pos, open - pos));
    if (close < text.size() && text[close] == '}' && close > open + 1) {
      std::string_view name = text.substr(open + 1, close - open - 1);
      auto found = std::find_if(values.begin(), values.end(),
                                [&](const auto& value) { return value.first == name; });
      if (found != values.end()) {
        out += found->second.text();
      } else {
        out.append(text.substr(open, close + 1 - open));
      }
      pos = close + 1;
    } else {
      out.push_back('{');
      pos = open + 1;
    }
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::string system_language() {
  std::string name = user_locale_name();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return name.rfind("de", 0) == 0 ? "de" : "en";
}

}  // namespace tabfinch
