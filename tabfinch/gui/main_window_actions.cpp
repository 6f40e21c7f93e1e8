// The window's actions on the chosen records and its ways out: restoring,
// exporting, the tab logger set-up, help, about and the website.
#include <optional>

#include <QCoreApplication>
#include <QUrl>

#include "cli/cli.h"
#include "gui/main_window.h"
#include "scan/export.h"
#include "support/errors.h"
#include "support/files.h"

namespace tabfinch {

namespace {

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

}  // namespace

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
  if (!dialogs_->ask_yes_no(Dialogs::Icon::kQuestion, t("confirm_title"),
                            t("confirm", {{"count", static_cast<long long>(chosen.size())}}))) {
    return;
  }
  try {
    std::vector<ChromeWindow> windows = ops_.chrome_windows();
    if (windows.empty()) {
      dialogs_->show_message(Dialogs::Icon::kWarning, t("app_title"), t("chrome_missing"));
      return;
    }
    if (windows.size() > 1) {
      std::optional<ChromeWindow> keep = recommended_window(windows);
      if (!keep) keep = windows.front();
      std::string tabs = keep->tab_count ? std::to_string(*keep->tab_count) : t("multi_unknown");
      if (!dialogs_->ask_yes_no(
              Dialogs::Icon::kWarning, t("multi_title"),
              t("multi_prompt", {{"windows", static_cast<long long>(windows.size())},
                                 {"tabs", tabs},
                                 {"title", keep->title}}))) {
        return;
      }
      if (!ops_.close_other_windows(*keep, windows)) {
        dialogs_->show_message(Dialogs::Icon::kCritical, t("multi_title"), t("close_failed"));
        return;
      }
    }
    std::vector<std::string> urls;
    for (const TabRecord& record : chosen) {
      if (!record.url().empty() && !record.is_current()) urls.push_back(record.url());
    }
    if (urls.empty()) {
      dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"), t("already_open"));
      return;
    }
    ops_.hand_to_chrome(urls);
    dialogs_->show_message(Dialogs::Icon::kInformation, t("app_title"),
                           t("apply_ok", {{"count", static_cast<long long>(urls.size())}}));
  } catch (const std::exception& error) {
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                           t("apply_error", {{"error", std::string(error.what())}}));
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
  std::optional<std::filesystem::path> target = dialogs_->ask_save_path(type_name, extension);
  if (!target) return;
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
  std::string shown = folder.string();
  dialogs_->show_message(Dialogs::Icon::kInformation, t("logger_setup"),
                         t("logger_instructions", {{"path", shown}}));
  try {
#ifdef _WIN32
    ops_.start_program("explorer.exe", {shown});
#else
    ops_.start_program("xdg-open", {shown});
#endif
  } catch (...) {
    // The folder view is a convenience.
  }
  try {
    ops_.start_program(find_chrome_executable(), {"--new-tab", "chrome://extensions/"});
  } catch (const OsError&) {
    ops_.open_external("chrome://extensions/");
  }
}

void TabfinchApp::show_help() {
  dialogs_->show_message(Dialogs::Icon::kInformation, t("quick_help"), t("help_text"));
}

void TabfinchApp::show_about() {
  dialogs_->show_message(Dialogs::Icon::kInformation, t("about"), t("about_text"));
}

void TabfinchApp::open_website() {
  std::filesystem::path page = resource_path("website/index.html");
  std::error_code error;
  if (std::filesystem::is_regular_file(page, error)) {
    ops_.open_external(file_uri(page));
  } else {
    ops_.open_external(std::string(DOWNLOAD_URL));
  }
}

}  // namespace tabfinch
