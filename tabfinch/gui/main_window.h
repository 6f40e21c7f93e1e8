#pragma once
// TabfinchApp: the main window and the whole window state. Built, read and
// changed on the GUI thread only; workers hand their results back through a
// GuiPort.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QAbstractSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>

#include "app/i18n.h"
#include "app/settings.h"
#include "app/updates.h"
#include "gui/dialogs.h"
#include "gui/gui.h"
#include "gui/operations.h"
#include "gui/picture_cache.h"
#include "gui/preview_queue.h"
#include "gui/threads.h"
#include "gui/tile_grid.h"

class QAction;
class QActionGroup;
class QComboBox;
class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tabfinch {

// The hours field: free text (the hours check judges it) with arrows.
class HoursSpin : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit HoursSpin(QWidget* parent = nullptr);
  void stepBy(int steps) override;
  QLineEdit* field() const { return lineEdit(); }

 signals:
  void stepped();
  void return_pressed();
  void focus_lost();

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// The text as a whole decimal number: white space around it ignored, one
// leading sign, underscores between digits; 0 when it is none.
long long parse_hours(const QString& text);

class TabfinchApp : public QMainWindow {
  Q_OBJECT

 public:
  // Empty operations take the real ones; no dialogs means message boxes.
  explicit TabfinchApp(GuiOperations operations = {}, std::unique_ptr<Dialogs> dialogs = nullptr);
  ~TabfinchApp() override;

  // Texts of the window's language.
  std::string t(std::string_view key, TextValues values = {}) const;

  // Part operations.
  void build_ui();
  void refresh_profiles();
  std::optional<long long> valid_hours();
  void hours_changed();
  void scan();
  // The scan thread's share of the result's handling: the view for the
  // filters and search in force when the scan started, and every record's key.
  struct PreparedView {
    bool domain_latest = false;
    bool duplicates = false;
    QString search;
    bool complete = false;                     // everything below was made
    std::vector<TabRecord> records;            // the view
    std::vector<std::string> view_keys;        // of `records`
  };
  void scan_complete(std::uint64_t generation, std::vector<TabRecord> records,
                     std::optional<std::string> error,
                     std::shared_ptr<PreparedView> prepared = nullptr);
  void refresh_toggle_buttons();
  void apply_record_filters();
  void toggle_view_mode();
  void toggle_duplicates();
  void set_language(const std::string& language);
  void close_window();

  // Shows the current page; `fresh_cells` builds its cells anew instead of
  // showing the page in the cells already there.
  void render_tiles(bool fresh_cells = false);
  QImage make_preview_image(const TabRecord& record, int width, int height, bool selected) const;
  void queue_preview(const TabRecord& record);
  void preview_ready(const std::string& key, std::optional<std::filesystem::path> path,
                     std::uint64_t task);
  void show_tile_menu(const QPoint& global_position, const TabRecord& record);
  void copy_url(const std::string& url);
  void open_url(const std::string& url);
  void toggle(const std::string& record_key);
  void select_all();
  void select_none();
  void invert_selection();
  std::vector<TabRecord> selected_records() const;
  void update_status();
  void previous_page();
  void next_page();
  void on_canvas_resize();
  // A wheel delta at a screen position; returns whether the pointer was over
  // a window of this application.
  bool on_mousewheel(int delta, const QPoint& global_position);
  void tile_size_changed(const std::string& size);

  void apply_selected();
  void export_selection(const std::string& format_name);
  void open_logger_setup();
  void show_help();
  void show_about();
  void open_website();

  void start_update_check();
  void update_check_complete(const UpdateStatus& status);

  // Search: narrows the view to records whose title or address holds every word.
  void set_search_text(const QString& text);

  // State, for the window's parts and for tests.
  const Settings& settings() const { return settings_; }
  const std::string& language() const { return language_; }
  const std::string& hours_text() const { return hours_var_; }
  void set_hours_text(const std::string& text);
  const std::string& profile_label() const { return profile_var_; }
  void choose_profile_label(const std::string& label);
  const std::string& tile_size_name() const { return tile_size_var_; }
  const std::string& view_mode() const { return view_mode_; }
  bool show_duplicates() const { return show_duplicates_; }
  const std::vector<TabRecord>& raw_records() const { return raw_records_; }
  const std::vector<TabRecord>& records() const { return records_; }
  // Whether the record of that key is chosen for restore and export.
  bool is_chosen(const std::string& record_key) const { return excluded_.count(record_key) == 0; }
  const std::map<std::string, std::string>& profile_by_label() const { return profile_by_label_; }
  const std::vector<std::string>& profile_labels() const { return profile_labels_; }
  const std::set<std::string>& preview_pending() const { return preview_pending_; }
  std::size_t preview_futures() const { return preview_futures_.size(); }
  std::uint64_t scan_generation() const { return scan_generation_; }
  int page_index() const { return page_index_; }
  bool update_blocked() const { return update_blocked_; }
  QString status_text() const;
  TileGrid* canvas() const { return canvas_; }
  QLabel* status_label() const { return status_label_; }
  QPushButton* apply_button() const { return apply_button_; }
  QPushButton* previous_button() const { return previous_button_; }
  QPushButton* next_button() const { return next_button_; }
  QPushButton* mode_button() const { return mode_button_; }
  QPushButton* duplicates_button() const { return duplicates_button_; }
  QPushButton* find_button() const { return find_button_; }
  HoursSpin* hours_spin() const { return hours_spin_; }
  QComboBox* profile_combo() const { return profile_combo_; }
  QLineEdit* search_field() const { return search_field_; }
  QTimer* resize_job() const { return resize_job_; }
  const std::vector<QImage>& images() const { return images_; }
  PreviewQueue& preview_executor() { return *preview_executor_; }
  PictureCache& picture_cache() { return pictures_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_menu();
  QWidget* build_header();
  QWidget* build_bottom_bar();
  void set_status(const QString& text);
  void save();
  void apply_search_filter();
  void count_chosen_in_view();

  GuiOperations ops_;
  std::unique_ptr<Dialogs> dialogs_;
  GuiPortPtr port_;

  Settings settings_;
  std::string saved_settings_;  // the settings as this window last wrote them
  std::string language_;
  std::string hours_var_;
  std::string profile_var_;
  std::string tile_size_var_;
  std::string view_mode_;
  bool show_duplicates_ = false;
  std::vector<TabRecord> raw_records_;
  std::vector<TabRecord> records_;
  std::vector<std::string> record_keys_;  // key() of each of records_
  // The choice is kept as the keys NOT chosen: a new result starts all chosen
  // and users exclude a few, so a result of a million visits needs no set of
  // a million keys.
  std::unordered_set<std::string> excluded_;
  // How many of records_ are chosen: kept up to date by every change, so a
  // page turn does not look up a large view's keys again.
  std::size_t chosen_in_view_ = 0;
  std::vector<ChromeProfile> profiles_;
  std::map<std::string, std::string> profile_by_label_;
  std::vector<std::string> profile_labels_;
  std::vector<QImage> images_;
  mutable PictureCache pictures_;
  std::set<std::string> preview_pending_;
  std::set<std::uint64_t> preview_futures_;
  std::unique_ptr<PreviewQueue> preview_executor_;
  QTimer* resize_job_ = nullptr;
  std::uint64_t scan_generation_ = 0;
  int page_index_ = 0;
  bool update_blocked_ = false;
  std::optional<std::string> language_marked_;  // the Language entry the user picked
  QString search_text_;
  int wheel_remainder_ = 0;
  bool closing_ = false;

  TileGrid* canvas_ = nullptr;
  QLabel* status_label_ = nullptr;
  QPushButton* apply_button_ = nullptr;
  QPushButton* previous_button_ = nullptr;
  QPushButton* next_button_ = nullptr;
  QPushButton* mode_button_ = nullptr;
  QPushButton* duplicates_button_ = nullptr;
  QPushButton* find_button_ = nullptr;
  HoursSpin* hours_spin_ = nullptr;
  QComboBox* profile_combo_ = nullptr;
  QLineEdit* search_field_ = nullptr;
  QActionGroup* size_group_ = nullptr;
};

}  // namespace tabfinch
