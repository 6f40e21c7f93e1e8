#pragma once
// TabfinchApp: the main window and the whole window state. Built, read and
// changed on the GUI thread only; workers hand their results back through a
// GuiPort.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>

#include "app/i18n.h"
#include "app/settings.h"
#include "app/updates.h"
#include "gui/choice.h"
#include "gui/dialogs.h"
#include "gui/gui.h"
#include "gui/header.h"
#include "gui/notice_bar.h"
#include "gui/operations.h"
#include "gui/picture_cache.h"
#include "gui/preview_queue.h"
#include "gui/profile_choices.h"
#include "gui/threads.h"
#include "gui/tile_grid.h"
#include "gui/view.h"

class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tabfinch {

class ToolTip;

// The settings the window starts with, and what could not be used of the
// stored ones (absent when nothing was wrong).
struct WindowSettings {
  Settings settings;
  std::optional<std::string> problem;
};
// The stored settings; a data folder or settings file that cannot be used
// gives the defaults and says why, and never fails.
WindowSettings load_window_settings();

// The window's usual first size and its least size, each cut to `available`
// (a screen's area without task bars, in the window's own pixels) less the
// room of the frame and title bar that the system adds.
struct WindowSizes {
  QSize first;
  QSize least;
};
inline constexpr QSize USUAL_WINDOW_SIZE{1120, 760};
inline constexpr QSize LEAST_WINDOW_SIZE{760, 520};
inline constexpr QSize WINDOW_FRAME_ROOM{16, 48};
WindowSizes fitted_window_sizes(const QSize& available);

class TabfinchApp : public QMainWindow {
  Q_OBJECT

 public:
  // Empty operations take the real ones; no dialogs means message boxes.
  explicit TabfinchApp(GuiOperations operations = {}, std::unique_ptr<Dialogs> dialogs = nullptr);
  ~TabfinchApp() override;

  // Texts of the window's language.
  std::string t(std::string_view key, TextValues values = {}) const;
  // The short names of the browsers, once each, as a list of the language.
  std::string browser_list(const std::vector<BrowserId>& ids) const;
  // `names` joined with commas and the text `key` ("{first} and {last}").
  std::string joined_list(const std::vector<std::string>& names, std::string_view key) const;
  // Chrome's text of `key` while only Chrome's profiles are found, else its
  // variant that names no single browser (`key` + "_browsers").
  std::string t_browsers(std::string_view key, TextValues values = {}) const;

  // What the menus, keys and buttons do.
  void scan();
  void toggle_view_mode();
  void toggle_duplicates();
  void set_language(const std::string& language);
  // Flips one record's choice (a click on its tile).
  void toggle(const std::string& record_key);
  void select_all();
  void select_none();
  void invert_selection();
  void previous_page();
  void next_page();
  void tile_size_changed(const std::string& size);
  // "Restore tabs": the chosen pages back window by window, closing nothing.
  void restore_selected();
  // "Restore into one window": the running browser's windows but one closed
  // with consent, the pages handed to the one kept.
  void apply_selected();
  void export_selection(const std::string& format_name);
  void open_logger_setup();
  void show_help();
  void show_about();
  void open_website();
  // Search: narrows the view to records whose title or address holds every word.
  void set_search_text(const QString& text);
  void copy_url(const std::string& url);
  // Web addresses go to the system's handler, anything else to Chrome.
  // `profile_key`: the record's, whose browser opens an address that is no
  // web page.
  void open_url(const std::string& url, const std::string& profile_key = {});
  // A wheel delta at a screen position; returns whether the pointer was over
  // a window of this application.
  bool on_mousewheel(int delta, const QPoint& global_position);

  // Shows the current page; `fresh_cells` builds its cells anew instead of
  // showing the page in the cells already there.
  void render_tiles(bool fresh_cells = false);

  // The chosen records of the view, in view order.
  std::vector<TabRecord> selected_records() const;

  // State, for the window's parts and for tests.
  const std::string& language() const { return language_; }
  const std::string& hours_text() const { return hours_var_; }
  void set_hours_text(const std::string& text);
  const std::string& profile_label() const { return profile_var_; }
  const std::vector<std::string>& profile_labels() const { return profile_choices_.labels(); }
  const std::string& tile_size_name() const { return tile_size_var_; }
  const std::string& view_mode() const { return view_mode_; }
  bool show_duplicates() const { return show_duplicates_; }
  const std::vector<TabRecord>& records() const { return view_.records; }
  const std::set<std::string>& preview_pending() const { return preview_pending_; }
  std::size_t preview_futures() const { return preview_futures_.size(); }
  std::uint64_t scan_generation() const { return scan_generation_; }
  int page_index() const { return page_index_; }
  bool update_blocked() const { return update_blocked_; }
  QString status_text() const;
  TileGrid* canvas() const { return canvas_; }
  HeaderBar* header() const { return header_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* notice_label() const { return notice_label_; }
  NoticeBar* notice_bar() const { return notice_bar_; }
  QPushButton* apply_button() const { return apply_button_; }
  QPushButton* previous_button() const { return previous_button_; }
  QPushButton* next_button() const { return next_button_; }
  QPushButton* mode_button() const;
  QPushButton* duplicates_button() const;
  QPushButton* find_button() const;
  HoursSpin* hours_spin() const;
  QComboBox* profile_combo() const;
  QLineEdit* search_field() const;
  QTimer* resize_job() const { return resize_job_; }
  PictureCache& picture_cache() { return pictures_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The scan thread's share of a result: the view for the filters in force
  // when the scan started.
  struct PreparedView {
    ViewFilters filters;
    bool complete = false;  // `view` was made
    View view;
    std::vector<BrowserProfile> encrypted_sessions;  // of the scan's ScanResult
    std::vector<LeftOutHistory> left_out_history;    // of the scan's ScanResult
  };

  // Runs `work` and shows what escapes it in an error box: the one boundary
  // between the toolkit's calls (slots, event handlers, posted results) and
  // the window's code, so that no exception is left to the toolkit.
  template <typename Work>
  auto guarded(Work work) {
    return [this, work = std::move(work)](auto&&... args)
               -> decltype(std::declval<Work&>()(std::forward<decltype(args)>(args)...), void()) {
      this->run_guarded([&] { work(std::forward<decltype(args)>(args)...); });
    };
  }
  template <typename Work>
  void run_guarded(Work&& work) {
    try {
      work();
    } catch (...) {
      report_failure(std::current_exception());
    }
  }
  // What a worker thread posts back. No member of the window is called on
  // the worker: by then the window may be in its destructor.
  template <typename Work>
  static std::function<void()> posted(TabfinchApp* window, Work work) {
    return [window, work = std::move(work)] { window->run_guarded(work); };
  }
  void report_failure(std::exception_ptr failure);

  void build_ui();
  void create_menu();
  QWidget* build_bottom_bar();
  void refresh_profiles();
  void refresh_toggle_buttons();
  std::optional<long long> valid_hours();
  void hours_changed();
  void scan_complete(std::uint64_t generation, std::vector<TabRecord> records,
                     std::optional<std::string> error, std::shared_ptr<PreparedView> prepared);
  ViewFilters filters() const;
  // The view of raw_records_ for the filters in force, its choice recounted.
  void apply_record_filters();
  // Rebuilds the page and the status after the view or the choice changed.
  void refresh_page();
  void update_status();
  void set_status(const QString& text);
  // "Restore tabs" is there to press only with something chosen and no scan
  // running.
  void refresh_apply_button();
  void refresh_apply_tip();
  // The usual first size, and the least size, within the screen's available
  // area (at 150 % a 1400 x 1000 screen has room for less), placed on it.
  void fit_first_size();
  // The browsers whose headless mode takes the previews, full names, as a
  // list of the language ("Microsoft Edge, Google Chrome, ... or Brave").
  std::string preview_browser_list() const;
  // The browsers whose profiles the chooser lists, in the table's order.
  std::vector<BrowserId> found_browsers() const;
  // Queues the captures of the page shown, in reading order, then those of
  // the next page; queued captures of any other page are withdrawn.
  void plan_previews(const std::vector<TabRecord>& page);
  bool wants_preview(const TabRecord& record) const;
  void preview_ready(const std::string& key, std::optional<std::filesystem::path> path,
                     std::uint64_t task);
  void show_tile_menu(const QPoint& global_position, const TabRecord& record);
  void on_canvas_resize();
  void start_update_check();
  void update_check_complete(const UpdateStatus& status);
  // Hands a web address to the system's handler; false for any other scheme.
  bool open_web_address(const std::string& url);
  void save();
  // Says once per window that the settings could not be used or kept.
  void tell_settings_problem(std::string_view key, const std::string& error);
  void close_window();
  // A line above the tiles that says once what did not happen; it stays
  // while the window is open, in the window's language.
  void add_notice(const std::string& key, const std::string& name, const std::string& value);
  void show_notices();

  GuiOperations ops_;
  std::unique_ptr<ClosingDialogs> dialogs_;
  GuiPortPtr port_;

  Settings settings_;
  std::string saved_settings_;  // the settings as this window last wrote them
  bool settings_problem_told_ = false;
  std::string language_;
  std::string hours_var_;
  std::string profile_var_;
  std::string tile_size_var_;
  std::string view_mode_;
  bool show_duplicates_ = false;
  QString search_text_;
  std::vector<TabRecord> raw_records_;
  View view_;  // the records shown as tiles, and their keys
  Choice choice_;
  ProfileChoices profile_choices_;
  std::vector<BrowserProfile> encrypted_sessions_;  // of the result shown
  std::vector<LeftOutHistory> left_out_history_;    // of the result shown
  mutable PictureCache pictures_;
  std::set<std::string> preview_pending_;
  std::set<std::uint64_t> preview_futures_;
  std::map<std::string, std::uint64_t> preview_tasks_;  // canonical URL to its capture
  std::map<std::uint64_t, std::string> preview_keys_;   // and back
  // Canonical URLs whose capture gave nothing since the last scan: tried
  // again at the next one, not at every rebuild.
  std::set<std::string> preview_failed_;
  std::unique_ptr<PreviewQueue> preview_executor_;
  QTimer* resize_job_ = nullptr;
  std::uint64_t scan_generation_ = 0;
  int page_index_ = 0;
  bool update_blocked_ = false;
  std::optional<std::string> language_marked_;  // the Language entry the user picked
  int wheel_remainder_ = 0;
  bool closing_ = false;
  bool restoring_ = false;  // a restore as it was runs on its thread
  struct Notice {
    std::string key;
    std::string name;  // of its one placeholder
    std::string value;
  };
  std::vector<Notice> notices_;
  bool preview_browser_checked_ = false;
  bool scanning_ = false;
  bool sized_ = false;  // the first size has been given
  std::vector<BrowserId> found_browsers_;  // of the profiles the chooser lists
  std::filesystem::path export_folder_;    // the folder last exported to
  ToolTip* apply_tip_ = nullptr;  // a scan has started and its result not yet come

  HeaderBar* header_ = nullptr;
  TileGrid* canvas_ = nullptr;
  NoticeBar* notice_bar_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* notice_label_ = nullptr;
  QPushButton* apply_button_ = nullptr;
  QPushButton* previous_button_ = nullptr;
  QPushButton* next_button_ = nullptr;
  QActionGroup* size_group_ = nullptr;
};

}  // namespace tabfinch
