// The window's actions on the chosen records and its ways out: restoring,
// exporting, the tab logger set-up, help, about and the website.
#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QDate>
#include <QStandardPaths>
#include <QUrl>

#include "archive/tab_archive.h"
#include "chrome/browser_programs.h"
#include "chrome/processes.h"
#include "chrome/restore.h"
#include "chrome/tab_addresses.h"
#include "chrome/restore_windows.h"
#include "gui/threads.h"
#include "gui/main_window.h"
#include "model/browsers.h"
#include "scan/export.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace tabfinch {

namespace {

// The user's Documents folder, else the home folder; empty when neither is
// a folder.
std::filesystem::path documents_folder() {
  for (auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::HomeLocation}) {
    QString place = QStandardPaths::writableLocation(location);
    if (place.isEmpty()) continue;
    std::filesystem::path folder(place.toStdU16String());
    std::error_code error;
    if (folder.is_absolute() && std::filesystem::is_directory(folder, error)) return folder;
  }
  return {};
}

// Writes the export through a temporary file beside the target that replaces
// it only once complete: a full disk or a lost drive leaves an earlier file
// as it was and no partial one. Returns the system's message on failure.
std::optional<std::string> write_export(const std::filesystem::path& target,
                                        const std::string& bytes) {
  try {
    write_file_atomic(target, bytes);
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

std::string file_uri(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdU16String(std::filesystem::absolute(path).u16string()))
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

// The browsers of `ids` once each, in the table's order.
std::vector<BrowserId> distinct_browsers(const std::vector<BrowserId>& ids) {
  std::vector<BrowserId> distinct;
  for (const Browser& row : browsers()) {
    if (std::find(ids.begin(), ids.end(), row.id) != ids.end()) distinct.push_back(row.id);
  }
  return distinct;
}

}  // namespace

// "Chrome", "Chrome and Edge", "Chrome, Edge and Brave".
std::string TabfinchApp::browser_list(const std::vector<BrowserId>& ids) const {
  std::vector<BrowserId> distinct = distinct_browsers(ids);
  if (distinct.empty()) distinct.push_back(chrome_browser().id);
  std::vector<std::string> names;
  for (BrowserId id : distinct) names.emplace_back(browser(id).short_name);
  return joined_list(names, "browsers_and");
}

// "a", "a and b" (`key` "browsers_and"; "or" for "browsers_or"), "a, b and c".
std::string TabfinchApp::joined_list(const std::vector<std::string>& names,
                                     std::string_view key) const {
  if (names.empty()) return {};
  std::string first;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) first += ", ";
    first += names[i];
  }
  if (first.empty()) return names.back();
  return t(std::string(key), {{"first", first}, {"last", names.back()}});
}

namespace {

std::vector<BrowserId> plan_browsers(const WindowsPlan& plan) {
  std::vector<BrowserId> ids;
  for (const WindowToOpen& window : plan.windows) ids.push_back(window.browser);
  return ids;
}

}  // namespace

void TabfinchApp::restore_selected() {
  if (update_blocked_) {
    dialogs_->show_message(Dialogs::Icon::kWarning, t("update_required_title"),
                           t("update_blocked"));
    return;
  }
  if (restoring_) {
    dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), t("restore_running"));
    return;
  }
  std::vector<TabRecord> chosen = selected_records();
  if (chosen.empty()) {
    dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), t("nothing_selected"));
    return;
  }
  WindowsPlan plan;
  try {
    plan = plan_windows(chosen, ops_.browser_windows());
  } catch (const std::exception& error) {
    dialogs_->show_message(
        Dialogs::Icon::kCritical, t("app_title"),
        t("apply_error", {{"error", std::string(error.what())}, {"browser", browser_list({})}}));
    return;
  }
  // Addresses that no command line can carry, for the closing message.
  auto left_out = [this](std::size_t too_long, std::size_t nul, const std::string& names) {
    std::string text;
    if (too_long > 0) {
      text += "\n\n" + t("left_out_long",
                          {{"count", too_long}, {"limit", MAX_ADDRESS_UNITS}, {"browser", names}});
    }
    if (nul > 0) text += "\n\n" + t("left_out_nul", {{"count", nul}, {"browser", names}});
    return text;
  };
  if (plan.windows.empty()) {
    const std::string names = browser_list(restore_targets(chosen, {}));
    std::string text = plan.left_out_too_long + plan.left_out_nul > 0
                           ? t("nothing_opened") +
                                 left_out(plan.left_out_too_long, plan.left_out_nul, names)
                           : t("already_open", {{"browser", names}});
    dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), text);
    return;
  }
  if (!dialogs_->ask_yes_no(Dialogs::Icon::kQuestion, t("confirm_title"),
                            t("restore_confirm",
                              {{"tabs", static_cast<long long>(plan.tabs())},
                               {"windows", static_cast<long long>(plan.windows.size())},
                               {"profiles", static_cast<long long>(plan.profiles())}}))) {
    return;
  }
  // The browsers start on their own; waiting for the extension's report
  // would stall the window, so the restore runs on a thread of its own.
  restoring_ = true;
  const std::string names = browser_list(plan_browsers(plan));
  start_named_thread(
      "TabfinchRestore",
      [this, port = port_, restore = ops_.restore_as_it_was, plan, names, left_out] {
        std::optional<AsItWasOutcome> outcome;
        std::string failure;
        try {
          outcome = restore(plan);
        } catch (const std::exception& error) {
          failure = error.what();
        }
        port->post([this, outcome, failure, names, left_out] {
          restoring_ = false;
          if (!outcome) {
            dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                                   t("apply_error", {{"error", failure}, {"browser", names}}));
            return;
          }
          std::string text = t("restore_done", {{"tabs", outcome->tabs}, {"windows", outcome->windows}});
          if (outcome->open_already > 0) {
            text += "\n\n" + t("restore_open_already", {{"count", outcome->open_already}});
          }
          text += left_out(outcome->left_out_too_long, outcome->left_out_nul, names);
          for (const std::string& key : outcome->missing_profiles) {
            text += "\n\n" + t("restore_missing_profile", {{"profile", sanitize_utf8(key)}});
          }
          if (outcome->pins_not_restored + outcome->groups_not_restored > 0) {
            text += "\n\n" + t("restore_no_pins", {{"pins", outcome->pins_not_restored},
                                                   {"groups", outcome->groups_not_restored}});
          }
          if (outcome->fallback_windows > 0) {
            text += "\n\n" + t("restore_fallback", {{"count", outcome->fallback_windows}});
          }
          if (outcome->failed_tabs + outcome->failed_pins + outcome->failed_groups > 0) {
            text += "\n\n" + t("restore_failed_parts", {{"tabs", outcome->failed_tabs},
                                                        {"pins", outcome->failed_pins},
                                                        {"groups", outcome->failed_groups}});
          }
          if (outcome->unreported_windows > 0) {
            text += "\n\n" + t("restore_unreported", {{"count", outcome->unreported_windows}});
          }
          dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), text);
        });
      });
}

void TabfinchApp::apply_selected() {
  if (update_blocked_) {
    dialogs_->show_message(Dialogs::Icon::kWarning, t("update_required_title"),
                           t("update_blocked"));
    return;
  }
  std::vector<TabRecord> chosen = selected_records();
  if (chosen.empty()) {
    dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), t("nothing_selected"));
    return;
  }
  // The browsers the records came from; pages of the tab archive count as
  // Chrome's here, before the running browsers are known.
  const std::string targets = browser_list(restore_targets(chosen, {}));
  if (!dialogs_->ask_yes_no(
          Dialogs::Icon::kQuestion, t("confirm_title"),
          t("confirm", {{"count", static_cast<long long>(chosen.size())}, {"browser", targets}}))) {
    return;
  }
  // The flow both faces share: addresses that no command line can carry are
  // left out, and when no other is left the restore fails before any window
  // is closed.
  RestoreOperations chrome;
  chrome.windows = ops_.browser_windows;
  chrome.close_others = ops_.close_other_windows;
  chrome.open = ops_.hand_to_browser;
  ConfirmClose ask = [this](const BrowserWindow& keep, const std::vector<BrowserWindow>& windows) {
    std::string tabs = keep.tab_count ? std::to_string(*keep.tab_count) : t("multi_unknown");
    const std::string name(browser(keep.browser).short_name);
    return dialogs_->ask_yes_no(
        Dialogs::Icon::kWarning, t("multi_title", {{"browser", name}}),
        t("multi_prompt", {{"windows", static_cast<long long>(windows.size())},
                           {"tabs", tabs},
                           {"title", keep.title},
                           {"browser", name}}));
  };
  RestoreOutcome outcome;
  try {
    outcome = restore_tabs_with(chosen, ask, chrome);
  } catch (const std::exception& error) {
    dialogs_->show_message(
        Dialogs::Icon::kCritical, t("app_title"),
        t("apply_error", {{"error", std::string(error.what())}, {"browser", targets}}));
    return;
  }
  const std::string name(browser(outcome.browser).short_name);
  switch (outcome.result) {
    case RestoreResult::NO_WINDOW:
      dialogs_->show_message(Dialogs::Icon::kWarning, t("app_title"),
                             t("chrome_missing", {{"browser", name}}));
      return;
    case RestoreResult::REFUSED:
      // The question was about closing windows; the user learns that
      // nothing else happened either.
      dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), t("nothing_opened"));
      return;
    case RestoreResult::CLOSE_FAILED:
      dialogs_->show_message(Dialogs::Icon::kCritical, t("multi_title", {{"browser", name}}),
                             t("close_failed", {{"browser", name}}));
      return;
    case RestoreResult::NOTHING_TO_OPEN:
      dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"),
                             t("already_open", {{"browser", targets}}));
      return;
    case RestoreResult::HANDED_OVER: {
      std::string text =
          t("apply_ok", {{"count", static_cast<long long>(outcome.handed_over.size())},
                         {"browser", browser_list(outcome.handed_to)}});
      // Addresses no command line can carry were left out; the user learns
      // how many and why.
      if (outcome.left_out_too_long > 0) {
        text += "\n\n" + t("left_out_long", {{"count", outcome.left_out_too_long},
                                             {"limit", MAX_ADDRESS_UNITS},
                                             {"browser", browser_list(outcome.left_out_of)}});
      }
      if (outcome.left_out_nul > 0) {
        text += "\n\n" + t("left_out_nul", {{"count", outcome.left_out_nul},
                                            {"browser", browser_list(outcome.left_out_of)}});
      }
      dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), text);
      return;
    }
  }
}

void TabfinchApp::export_selection(const std::string& format_name) {
  std::vector<TabRecord> chosen = selected_records();
  if (chosen.empty()) {
    dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), t("nothing_selected"));
    return;
  }
  bool json = format_name == "json";
  std::string extension = json ? ".json" : ".csv";
  std::string type_name = QString::fromStdString(format_name).toUpper().toStdString();
  // A name with the day, so that exports of several days stand side by side.
  std::string name =
      "tabs-" + QDate::currentDate().toString(Qt::ISODate).toStdString() + extension;
  // In the folder last saved to, at first the user's Documents: never the
  // folder the program happened to be started from.
  std::filesystem::path folder = export_folder_.empty() ? documents_folder() : export_folder_;
  std::string suggested = folder.empty() ? name : path_to_utf8(folder / path_from_utf8(name));
  std::optional<std::filesystem::path> target =
      dialogs_->ask_save_path(type_name, extension, suggested);
  if (!target) return;
  if (target->has_parent_path()) export_folder_ = target->parent_path();
  std::string bytes = export_file_bytes(chosen, json ? ExportFormat::JSON : ExportFormat::CSV);
  if (std::optional<std::string> error = write_export(*target, bytes)) {
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                           t("export_failed", {{"error", *error}}));
    return;
  }
  dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"),
                         t("export_ok", {{"count", static_cast<long long>(chosen.size())}}));
}

void TabfinchApp::open_logger_setup() {
  std::filesystem::path folder = ops_.extension_folder();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"), t("logger_missing"));
    return;
  }
  // The path in UTF-8 (from UTF-16 on Windows, where the narrow string would
  // be the ANSI code page's); the box shows it with any invalid bytes of a
  // Linux file name replaced, the file manager gets it exact.
  std::string path = path_to_utf8(folder);
  // The extensions page of a browser the user has, the table's first found;
  // Chrome's when none is installed.
  std::optional<BrowserId> installed = ops_.installed_browser();
  const Browser& row = installed ? browser(*installed) : chrome_browser();
  std::string instructions =
      &row == &chrome_browser()
          ? t("logger_instructions", {{"path", sanitize_utf8(path)}})
          : t("logger_instructions_browser", {{"path", sanitize_utf8(path)},
                                              {"browser", std::string(row.short_name)},
                                              {"page", std::string(row.extensions_page)}});
  if (std::optional<SizeLimitRemovals> removed = archive_size_limit_removals()) {
    instructions += "\n\n" + t("logger_size_limit", {{"since", removed->since.substr(0, 10)},
                                                      {"through", removed->through.substr(0, 10)}});
  }
  dialogs_->show_message(Dialogs::Icon::kInformation, t("logger_setup"), instructions);
  if (closing_) return;  // the window closed while the box was open: nothing starts
  try {
    std::vector<std::string> command = file_manager_command(path);
    ops_.start_program(command[0], {command.begin() + 1, command.end()});
  } catch (...) {
    // The folder view is a convenience.
  }
  const std::string page = std::string(row.extensions_page) + "/";
  try {
    if (!installed) throw OsError("no browser of the table is installed");
    ops_.start_program(find_browser_executable(*installed),
                       {std::string(tab_arguments_switch(*installed)), page});
  } catch (const OsError&) {
    ops_.open_external(page);
  }
}

void TabfinchApp::show_help() {
  dialogs_->show_message(Dialogs::Icon::kInformation, t("quick_help"),
                         t_browsers("help_text", {{"browsers", browser_list(found_browsers())}}));
}

void TabfinchApp::show_about() {
  dialogs_->show_message(Dialogs::Icon::kInformation, t("about"), t("about_text"));
}

void TabfinchApp::open_website() {
  std::filesystem::path page = resource_path("website/index.html");
  std::error_code error;
  std::string address =
      std::filesystem::is_regular_file(page, error) ? file_uri(page) : std::string(DOWNLOAD_URL);
  if (!ops_.open_external(address)) {
    dialogs_->show_message(Dialogs::Icon::kWarning, t("app_title"),
                           t("website_failed", {{"address", sanitize_utf8(address)}}));
  }
}

}  // namespace tabfinch
