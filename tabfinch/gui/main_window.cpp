#include "gui/main_window.h"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/program.h"
#include "gui/style.h"
#include "gui/tooltip.h"
#include "model/browsers.h"
#include "previews/previews.h"
#include "scan/scan.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"

namespace tabfinch {

namespace {

// What a new scan result replaces; freed apart from the GUI thread when large.
struct EarlierResult {
  std::vector<TabRecord> raw_records;
  View view;
  std::vector<std::string> view_keys;
  std::unordered_set<std::string> excluded;
  // A view the scan thread prepared for filters changed since.
  View unused_view;
};

constexpr std::size_t LARGE_RESULT = 20000;

constexpr int STARTUP_CHECK_DELAY_MS = 80;
constexpr int RESIZE_DELAY_MS = 120;
constexpr int WHEEL_NOTCH = 120;

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string setting_text(const Settings& settings, const char* key, const char* fallback) {
  auto found = settings.find(key);
  if (found == settings.end()) return fallback;
  return json_scalar_text(*found);
}

bool setting_truth(const Settings& settings, const char* key) {
  auto found = settings.find(key);
  if (found == settings.end() || found->is_null()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number_integer()) return found->get<long long>() != 0;
  if (found->is_number()) return found->get<double>() != 0.0;
  if (found->is_string()) return !found->get<std::string>().empty();
  return !found->empty();
}

// Whether a screen position lies over a shown window of this application.
bool over_own_window(const QPoint& global_position) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->frameGeometry().contains(global_position)) return true;
  }
  return false;
}

// Routes every wheel event of the application to the newest main window.
class WheelRouter : public QObject {
 public:
  static WheelRouter& instance() {
    static auto* router = [] {
      auto* made = new WheelRouter(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(made);
      return made;
    }();
    return *router;
  }
  void attach(TabfinchApp* window) { window_ = window; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || !window_) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Qt offers an unaccepted wheel event to each parent in turn; act on it once.
    auto* receiver = qobject_cast<QWidget*>(watched);
    bool propagated = wheel == last_event_ && receiver != nullptr && last_receiver_ &&
                      receiver != last_receiver_ && receiver->isAncestorOf(last_receiver_);
    last_event_ = wheel;
    last_receiver_ = receiver;
    if (propagated) return consumed_;
    int delta = wheel->angleDelta().y();
    bool handled = window_->on_mousewheel(delta, wheel->globalPosition().toPoint());
    // Inside the content area the scroll area must not scroll a second time.
    consumed_ = handled && receiver != nullptr && window_->canvas() != nullptr &&
                (receiver == window_->canvas() || window_->canvas()->isAncestorOf(receiver));
    return consumed_;
  }

 private:
  using QObject::QObject;
  QPointer<TabfinchApp> window_;
  const QWheelEvent* last_event_ = nullptr;
  QPointer<QWidget> last_receiver_;
  bool consumed_ = false;
};

}  // namespace

// ------------------------------------------------------------------ settings

WindowSettings load_window_settings() {
  WindowSettings loaded;
  try {
    loaded.settings = load_settings();
  } catch (const std::exception& error) {
    // The data folder itself cannot be had (LOCALAPPDATA names a file, no access).
    loaded.settings = default_settings();
    loaded.problem = error.what();
    return loaded;
  }
  // load_settings reads a file it cannot use as none; the user hears of it.
  try {
    fs::path file = data_dir() / "settings.json";
    std::error_code missing;
    if (fs::symlink_status(file, missing).type() == fs::file_type::not_found) return loaded;
    if (!parse_settings_text(read_file(file, MAX_SETTINGS_BYTES))) {
      loaded.problem = "'" + path_to_utf8(file) + "' holds no settings object";
    }
  } catch (const std::exception& error) {
    loaded.problem = error.what();
  }
  return loaded;
}

// ------------------------------------------------------------------ TabfinchApp

TabfinchApp::TabfinchApp(GuiOperations operations, std::unique_ptr<Dialogs> dialogs)
    : ops_(complete_operations(std::move(operations))),
      dialogs_(std::make_unique<ClosingDialogs>(
          dialogs ? std::move(dialogs) : std::make_unique<MessageBoxDialogs>(this))),
      port_(std::make_shared<GuiPort>(this)) {
  setObjectName("main_window");
  WindowSettings loaded = load_window_settings();
  settings_ = std::move(loaded.settings);
  language_ = setting_text(settings_, "language", "de");
  hours_var_ = setting_text(settings_, "hours", "24");
  tile_size_var_ = setting_text(settings_, "tile_size", "medium");
  view_mode_ = setting_text(settings_, "view_mode", "all");
  show_duplicates_ = setting_truth(settings_, "show_duplicates");
  preview_executor_ = std::make_unique<PreviewQueue>(ops_.capture, ops_.capture_slots());

  resize_job_ = new QTimer(this);
  resize_job_->setSingleShot(true);
  resize_job_->setInterval(RESIZE_DELAY_MS);
  // A new width may change the columns: the page is laid out anew.
  connect(resize_job_, &QTimer::timeout, this, guarded([this] { render_tiles(true); }));

  // Key bindings live on the window, so a rebuild of the contents keeps them.
  // Ctrl+A is the window's only where the focus is no text field: a text
  // field takes it first (as its own Select All), which is what users expect.
  auto bind = [this](const QKeySequence& keys, auto call) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, guarded(std::move(call)));
  };
  bind(QKeySequence(Qt::Key_F5), [this] { scan(); });
  bind(QKeySequence(Qt::Key_F1), [this] { show_help(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { restore_selected(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { restore_selected(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_A), [this] { select_all(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    if (QLineEdit* field = search_field()) {
      field->setFocus(Qt::ShortcutFocusReason);
      field->selectAll();
    }
  });

  WheelRouter::instance().attach(this);
  build_ui();
  if (loaded.problem) {
    // Once the window shows, so that the box has its owner on screen.
    QTimer::singleShot(0, this, guarded([this, problem = *loaded.problem] {
                         tell_settings_problem("settings_unusable", problem);
                       }));
  }
  QTimer::singleShot(STARTUP_CHECK_DELAY_MS, this, guarded([this] { start_update_check(); }));
}

TabfinchApp::~TabfinchApp() {
  closing_ = true;
  port_->close();
  preview_executor_->shutdown();
  // The parts go first, while the state that their last signals reach is alive.
  delete centralWidget();
}

std::string TabfinchApp::t(std::string_view key, TextValues values) const {
  return translate(language_, key, values);
}

std::string TabfinchApp::t_browsers(std::string_view key, TextValues values) const {
  if (!profile_choices_.other_browsers()) return t(key, values);
  return t(std::string(key) + "_browsers", values);
}

std::string TabfinchApp::preview_browser_list() const {
  std::vector<std::string> names;
  for (BrowserId id : preview_browser_ids()) names.emplace_back(browser(id).name);
  return joined_list(names, "browsers_or");
}

std::vector<BrowserId> TabfinchApp::found_browsers() const { return found_browsers_; }

WindowSizes fitted_window_sizes(const QSize& available) {
  QSize room = (available - WINDOW_FRAME_ROOM).expandedTo(QSize(1, 1));
  return {USUAL_WINDOW_SIZE.boundedTo(room), LEAST_WINDOW_SIZE.boundedTo(room)};
}

void TabfinchApp::fit_first_size() {
  QScreen* display = screen();
  if (display == nullptr) display = QGuiApplication::primaryScreen();
  if (display == nullptr) {
    resize(USUAL_WINDOW_SIZE);
    setMinimumSize(LEAST_WINDOW_SIZE);
    return;
  }
  const QRect area = display->availableGeometry();
  const WindowSizes sizes = fitted_window_sizes(area.size());
  setMinimumSize(sizes.least);
  resize(sizes.first);
  // Centred in the free area, so that no edge starts below a task bar.
  const QSize outer = sizes.first + WINDOW_FRAME_ROOM;
  move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
       area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

void TabfinchApp::refresh_apply_tip() {
  if (!apply_button_ || !apply_tip_) return;
  // The question the button asks: it restores window by window into every
  // browser found, so it names counts, not a browser.
  QString tip =
      qs(t("restore_confirm", {{"tabs", "\u2026"}, {"windows", "\u2026"}, {"profiles", "\u2026"}}));
  apply_button_->setAccessibleDescription(tip);
  apply_tip_->set_text(tip);
}

void TabfinchApp::refresh_apply_button() {
  if (!apply_button_) return;
  apply_button_->setEnabled(!scanning_ && choice_.chosen_in_view() > 0);
}

void TabfinchApp::report_failure(std::exception_ptr failure) {
  std::string message = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
  }
  try {
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                           t("unexpected_error", {{"error", sanitize_utf8(message)}}));
  } catch (...) {
    // Nothing is left to tell it with; the window goes on.
  }
}

void TabfinchApp::tell_settings_problem(std::string_view key, const std::string& error) {
  if (settings_problem_told_) return;
  settings_problem_told_ = true;
  dialogs_->show_message(Dialogs::Icon::kWarning, t("app_title"),
                         t(key, {{"error", sanitize_utf8(error)}}));
}

void TabfinchApp::save() {
  // Each write waits for the disk, on the GUI thread; a scan with the same
  // hours and profile as the last one leaves the file as it is.
  std::string text = settings_.dump();
  if (text == saved_settings_) return;
  try {
    save_settings(settings_);
    saved_settings_ = std::move(text);
  } catch (const std::exception& error) {
    // The window goes on with the choice in memory.
    tell_settings_problem("settings_unsaved", error.what());
  }
}

void TabfinchApp::build_ui() {
  use_toolkit_language(language_);
  // Every part goes; the state stays.
  if (QWidget* old = centralWidget()) {
    // The old parts say nothing more: a focus leaving the old hours field is
    // no edit.
    for (QObject* part : old->findChildren<QObject*>())
      QObject::disconnect(part, nullptr, this, nullptr);
    old->hide();
    old->deleteLater();
  }
  canvas_ = nullptr;
  header_ = nullptr;
  notice_label_ = nullptr;
  configure_windows_style(this);
  setWindowTitle(qs(t("app_title")) + " " + QString::fromUtf8(VERSION.data(), VERSION.size()));
  if (!sized_) {
    // The first size only: a language switch keeps the user's.
    sized_ = true;
    fit_first_size();
  }
  std::filesystem::path icon = resource_path("assets/tabfinch.ico");
  std::error_code error;
  if (std::filesystem::is_regular_file(icon, error)) {
    QIcon window_icon(QString::fromStdU16String(icon.u16string()));
    if (!window_icon.isNull()) {
      setWindowIcon(window_icon);
      QApplication::setWindowIcon(window_icon);
    }
  }
  create_menu();

  auto* central = new QWidget;
  central->setObjectName("central");
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new HeaderBar({qs(t("app_title")), qs(t("hours")), qs(t("profile")), qs(t("find")),
                           qs(t("search")), qs(t("search_tiles"))},
                          qs(hours_var_), search_text_);
  connect(header_, &HeaderBar::hours_text_changed, this,
          guarded([this](const QString& text) { hours_var_ = text.toStdString(); }));
  connect(header_, &HeaderBar::hours_stepped, this, guarded([this] { hours_changed(); }));
  connect(header_, &HeaderBar::hours_return, this, guarded([this] { scan(); }));
  connect(header_, &HeaderBar::hours_left, this, guarded([this] {
            // Focus also goes when the window closes; that is no edit.
            if (!closing_) hours_changed();
          }));
  connect(header_, &HeaderBar::profile_chosen, this, guarded([this](int index) {
            if (index < 0 || index >= static_cast<int>(profile_labels().size())) return;
            profile_var_ = profile_labels()[index];
            scan();
          }));
  connect(header_, &HeaderBar::find_clicked, this, guarded([this] { scan(); }));
  connect(header_, &HeaderBar::view_mode_clicked, this, guarded([this] { toggle_view_mode(); }));
  connect(header_, &HeaderBar::duplicates_clicked, this,
          guarded([this] { toggle_duplicates(); }));
  connect(header_, &HeaderBar::search_changed, this,
          guarded([this](const QString& text) { set_search_text(text); }));
  column->addWidget(header_);
  notice_label_ = new QLabel(central);
  notice_label_->setObjectName("notice_label");
  notice_label_->setTextFormat(Qt::PlainText);
  notice_label_->setWordWrap(true);
  notice_label_->setContentsMargins(14, 6, 14, 6);
  set_colours(notice_label_, style::NOTICE_BACKGROUND, style::NOTICE_TEXT);
  column->addWidget(notice_label_);
  show_notices();
  // What the last scan could not read, right below what the window could not find.
  notice_bar_ = new NoticeBar(central);
  column->addWidget(notice_bar_);
  notice_bar_->set_notice(qs(scan_notice(language_, left_out_history_, encrypted_sessions_)));

  TileHandlers handlers;
  handlers.toggle = guarded([this](const std::string& key) { toggle(key); });
  handlers.menu =
      guarded([this](const QPoint& at, const TabRecord& record) { show_tile_menu(at, record); });
  handlers.page = guarded([this](int direction) { direction < 0 ? previous_page() : next_page(); });
  handlers.resized = guarded([this] { on_canvas_resize(); });
  canvas_ = new TileGrid(std::move(handlers));
  canvas_->setAccessibleName(qs(t("app_title")));
  // The first result then finds its page's cells built while the scan ran.
  canvas_->prepare_cells(tile_size(tile_size_var_));
  column->addWidget(canvas_, 1);
  column->addWidget(build_bottom_bar());
  setCentralWidget(central);
  // Tab goes through the header, the tiles as one stop, the bottom bar, and around.
  QWidget* order[] = {header_->search_field(),
                      header_->hours_spin(),
                      header_->profile_combo(),
                      header_->find_button(),
                      header_->mode_button(),
                      header_->duplicates_button(),
                      canvas_,
                      apply_button_,
                      previous_button_,
                      next_button_};
  for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  // The keyboard starts on the tiles, where the window's keys mean the most.
  canvas_->setFocus(Qt::OtherFocusReason);

  refresh_toggle_buttons();
  refresh_profiles();
  refresh_apply_button();
}

void TabfinchApp::create_menu() {
  auto* bar = new QMenuBar;
  bar->setObjectName("menu_bar");
  auto add_menu = [&](const char* key) {
    QMenu* menu = bar->addMenu(qs(t(key)));
    menu->setObjectName(QString("menu_") + key);
    menu->setTearOffEnabled(false);
    return menu;
  };
  auto add_entry = [&](QMenu* menu, const char* key, const char* accelerator, auto call) {
    QString text = qs(t(key));
    // The accelerator is shown only; the window's shortcuts do the work. Its
    // key names are the system's in the window's language ("Strg" in German).
    if (accelerator != nullptr) {
      text += QString("\t") + QKeySequence(QString(accelerator), QKeySequence::PortableText)
                                  .toString(QKeySequence::NativeText);
    }
    QAction* action = menu->addAction(text);
    action->setObjectName(QString("action_") + key);
    connect(action, &QAction::triggered, this, guarded([call = std::move(call)](bool) { call(); }));
    return action;
  };

  QMenu* file = add_menu("file");
  add_entry(file, "reload", "F5", [this] { scan(); });
  file->addSeparator();
  add_entry(file, "export_json", nullptr, [this] { export_selection("json"); });
  add_entry(file, "export_csv", nullptr, [this] { export_selection("csv"); });
  file->addSeparator();
  add_entry(file, "logger_setup", nullptr, [this] { open_logger_setup(); });
  file->addSeparator();
  add_entry(file, "apply", "Ctrl+Enter", [this] { restore_selected(); });
  add_entry(file, "restore_into_one", nullptr, [this] { apply_selected(); });
  file->addSeparator();
  add_entry(file, "exit", nullptr, [this] { QTimer::singleShot(0, this, [this] { close(); }); });

  QMenu* edit = add_menu("edit");
  add_entry(edit, "select_all", "Ctrl+A", [this] { select_all(); });
  add_entry(edit, "select_none", nullptr, [this] { select_none(); });
  add_entry(edit, "invert", nullptr, [this] { invert_selection(); });

  QMenu* view = add_menu("view");
  size_group_ = new QActionGroup(view);
  size_group_->setExclusive(true);
  for (auto [key, value] : {std::pair{"small_tiles", "small"}, std::pair{"medium_tiles", "medium"},
                            std::pair{"large_tiles", "large"}}) {
    std::string size = value;
    QAction* action = add_entry(view, key, nullptr, [this, size] { tile_size_changed(size); });
    action->setCheckable(true);
    action->setChecked(tile_size_var_ == size);
    size_group_->addAction(action);
  }
  // An unknown stored size marks no entry.
  if (tile_size(tile_size_var_) == tile_size("medium") && tile_size_var_ != "medium") {
    for (QAction* action : size_group_->actions()) action->setChecked(false);
  }

  QMenu* languages = add_menu("language");
  auto* language_group = new QActionGroup(languages);
  language_group->setExclusive(true);
  for (auto [key, value] : {std::pair{"german", "de"}, std::pair{"english", "en"}}) {
    std::string code = value;
    QAction* action = add_entry(languages, key, nullptr, [this, code] {
      language_marked_ = code;
      // After the menu has closed: the switch rebuilds the menu bar.
      QTimer::singleShot(0, this, guarded([this, code] { set_language(code); }));
    });
    action->setCheckable(true);
    // The language picked, else the one the window speaks.
    action->setChecked(language_marked_.value_or(language_) == code);
    language_group->addAction(action);
  }

  QMenu* help = add_menu("help");
  add_entry(help, "quick_help", "F1", [this] { show_help(); });
  add_entry(help, "website", nullptr, [this] { open_website(); });
  help->addSeparator();
  add_entry(help, "about", nullptr, [this] { show_about(); });

  setMenuBar(bar);
}

QWidget* TabfinchApp::build_bottom_bar() {
  auto* bar = new QWidget;
  bar->setObjectName("bottom_bar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(0);

  status_label_ = new QLabel(bar);
  status_label_->setObjectName("status_label");
  status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setAccessibleName(QString());
  row->addWidget(status_label_, 1);

  apply_button_ = new QPushButton(qs(t("apply")), bar);
  apply_button_->setObjectName("apply_button");
  apply_button_->setAccessibleName(apply_button_->text());
  apply_tip_ = new ToolTip(apply_button_, QString());
  refresh_apply_tip();
  connect(apply_button_, &QPushButton::clicked, this, guarded([this] { restore_selected(); }));
  row->addWidget(apply_button_);

  int four_characters = bar->fontMetrics().horizontalAdvance(QString(4, '0')) + 14;
  auto page_button = [&](const char* text, const char* name, const char* tip) {
    auto* button = new QPushButton(QString::fromUtf8(text), bar);
    button->setObjectName(name);
    button->setMinimumWidth(four_characters);
    button->setAccessibleName(qs(t(tip)));
    button->setAccessibleDescription(qs(t(tip)));
    new ToolTip(button, qs(t(tip)));
    return button;
  };
  previous_button_ = page_button("\u25C0", "previous_button", "previous_page");
  connect(previous_button_, &QPushButton::clicked, this, guarded([this] { previous_page(); }));
  row->addSpacing(4);
  row->addWidget(previous_button_);
  next_button_ = page_button("\u25B6", "next_button", "next_page");
  connect(next_button_, &QPushButton::clicked, this, guarded([this] { next_page(); }));
  row->addSpacing(4);
  row->addWidget(next_button_);
  row->addSpacing(12);
  return bar;
}

QPushButton* TabfinchApp::mode_button() const { return header_ ? header_->mode_button() : nullptr; }
QPushButton* TabfinchApp::duplicates_button() const {
  return header_ ? header_->duplicates_button() : nullptr;
}
QPushButton* TabfinchApp::find_button() const { return header_ ? header_->find_button() : nullptr; }
HoursSpin* TabfinchApp::hours_spin() const { return header_ ? header_->hours_spin() : nullptr; }
QComboBox* TabfinchApp::profile_combo() const {
  return header_ ? header_->profile_combo() : nullptr;
}
QLineEdit* TabfinchApp::search_field() const {
  return header_ ? header_->search_field() : nullptr;
}

void TabfinchApp::add_notice(const std::string& key, const std::string& name,
                             const std::string& value) {
  for (const Notice& notice : notices_) {
    if (notice.key == key) return;
  }
  notices_.push_back({key, name, value});
  show_notices();
}

void TabfinchApp::show_notices() {
  if (!notice_label_) return;
  QStringList lines;
  for (const Notice& notice : notices_) {
    lines << qs(t(notice.key, {{notice.name, notice.value}, {"browsers", preview_browser_list()}}));
  }
  notice_label_->setText(lines.join('\n'));
  notice_label_->setAccessibleName(notice_label_->text());
  notice_label_->setVisible(!notices_.empty());
}

void TabfinchApp::set_status(const QString& text) {
  if (!status_label_ || status_label_->text() == text) return;
  status_label_->setText(text);
  // Screen readers announce the status line when it changes.
  status_label_->setAccessibleName(text);
  if (QAccessible::isActive()) {
    QAccessibleEvent event(status_label_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

QString TabfinchApp::status_text() const {
  return status_label_ ? status_label_->text() : QString();
}

void TabfinchApp::refresh_profiles() {
  std::vector<BrowserProfile> profiles;
  try {
    profiles = ops_.profiles();
  } catch (...) {
    profiles.clear();
  }
  profile_choices_ = ProfileChoices(profiles, t("all_profiles"));
  found_browsers_.clear();
  for (const BrowserProfile& profile : profiles) found_browsers_.push_back(profile.browser);
  refresh_apply_tip();
  profile_var_ = profile_choices_.label_of(setting_text(settings_, "profile", "*"));
  if (header_) {
    const std::vector<std::string>& labels = profile_labels();
    auto at = std::find(labels.begin(), labels.end(), profile_var_);
    header_->set_profiles(labels, static_cast<int>(at - labels.begin()),
                          profile_headings(profile_choices_, language_));
    header_->set_profile_label(
        qs(t(profile_choices_.other_browsers() ? "browser_profile" : "profile")));
  }
}

void TabfinchApp::set_hours_text(const std::string& text) {
  hours_var_ = text;
  if (HoursSpin* field = hours_spin()) field->field()->setText(qs(text));
}

std::optional<long long> TabfinchApp::valid_hours() {
  long long hours = parse_hours(qs(hours_var_));
  if (hours < 1 || hours > MAX_LOOKBACK_HOURS) {
    dialogs_->show_message(Dialogs::Icon::kWarning, t("app_title"), t("invalid_hours"));
    return std::nullopt;
  }
  return hours;
}

void TabfinchApp::hours_changed() {
  if (auto hours = valid_hours()) {
    settings_["hours"] = *hours;
    save();
  }
}

ViewFilters TabfinchApp::filters() const {
  return ViewFilters{view_mode_ == "domain", show_duplicates_, search_text_};
}

void TabfinchApp::scan() {
  if (closing_) return;
  std::optional<long long> hours = valid_hours();
  if (!hours) return;
  std::string profile_key = profile_choices_.key_of(profile_var_);
  settings_["hours"] = *hours;
  settings_["profile"] = profile_key;
  save();
  std::uint64_t generation = ++scan_generation_;
  set_status(qs(t_browsers("loading")));
  scanning_ = true;
  refresh_apply_button();

  ScanOptions options;
  options.hours = *hours;
  if (profile_key != "*") options.profile_keys = std::set<std::string>{profile_key};
  options.include_duplicates = true;
  auto prepared = std::make_shared<PreparedView>();
  prepared->filters = filters();
  start_named_thread("ChromeHistoryScan", [this, port = port_, titles = ops_.current_titles,
                                           run = ops_.scan, options, generation,
                                           prepared]() mutable {
    std::optional<std::string> error;
    auto records = std::make_shared<std::vector<TabRecord>>();
    try {
      options.current_titles_by_browser = titles();
      ScanResult result = run(options);
      *records = std::move(result.records);
      prepared->encrypted_sessions = std::move(result.encrypted_sessions);
      prepared->left_out_history = std::move(result.left_out_history);
      // The view of a large result costs the GUI thread seconds; it is made
      // here for the filters in force now and used when they have not
      // changed by the time the result arrives.
      prepared->view = build_view(*records, prepared->filters);
      prepared->complete = true;
    } catch (const std::exception& failure) {
      records->clear();
      error = failure.what();
    } catch (...) {
      records->clear();
      error = "unknown error";
    }
    port->post(posted(this, [this, generation, records, error, prepared] {
      scan_complete(generation, std::move(*records), error, error ? nullptr : prepared);
    }));
  });
}

void TabfinchApp::scan_complete(std::uint64_t generation, std::vector<TabRecord> records,
                                std::optional<std::string> error,
                                std::shared_ptr<PreparedView> prepared) {
  if (generation != scan_generation_) return;
  scanning_ = false;
  refresh_apply_button();
  if (error) {
    set_status(QString());
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                           t_browsers("scan_error", {{"error", *error}}));
    return;
  }
  // The earlier result is freed on a thread of its own: for a large one that
  // takes the GUI thread longer than a frame.
  auto earlier = std::make_shared<EarlierResult>();
  earlier->raw_records = std::exchange(raw_records_, std::move(records));
  earlier->view = std::exchange(view_, {});
  choice_.release_into(earlier->view_keys, earlier->excluded);
  if (prepared && prepared->complete && prepared->filters == filters()) {
    view_ = std::move(prepared->view);
  } else {
    if (prepared) earlier->unused_view = std::move(prepared->view);
    view_ = build_view(raw_records_, filters());
  }
  // A new scan tries again the pages that gave no preview before.
  preview_failed_.clear();
  // A new result starts all chosen, also what the filters hide.
  choice_.start(std::move(view_.keys));
  view_.keys.clear();
  if (earlier->raw_records.size() + earlier->view.records.size() +
          earlier->unused_view.records.size() >=
      LARGE_RESULT) {
    // The thread must own the only reference, or the GUI thread may end up
    // freeing it after all.
    start_named_thread("TabfinchRelease",
                       [earlier = std::move(earlier)]() mutable { earlier.reset(); });
  }
  encrypted_sessions_ =
      prepared ? std::move(prepared->encrypted_sessions) : std::vector<BrowserProfile>{};
  left_out_history_ =
      prepared ? std::move(prepared->left_out_history) : std::vector<LeftOutHistory>{};
  if (notice_bar_) {
    notice_bar_->set_notice(qs(scan_notice(language_, left_out_history_, encrypted_sessions_)));
  }
  page_index_ = 0;
  render_tiles();
  // No data folder at all: the status line says what the scan found, this
  // line where it looked.
  std::vector<std::filesystem::path> missing = ops_.missing_data_folders();
  if (!missing.empty()) {
    std::string folders;
    for (const std::filesystem::path& folder : missing) {
      folders += (folders.empty() ? "" : "; ") + sanitize_utf8(path_to_utf8(folder));
    }
    if (missing.size() == 1) {
      add_notice("no_data_folder", "folder", folders);
    } else {
      add_notice("no_data_folders", "folders", folders);
    }
  }
  if (raw_records_.empty()) {
    // Without any browser data there was nothing to match.
    set_status(qs(missing.empty() ? t_browsers("none_found") : t("no_browser_data")));
  } else {
    update_status();
  }
  refresh_apply_button();
}

void TabfinchApp::refresh_toggle_buttons() {
  if (!header_) return;
  header_->set_toggle_texts(qs(t(view_mode_ == "all" ? "mode_all" : "mode_domain")),
                            qs(t(show_duplicates_ ? "duplicates_on" : "duplicates_off")));
}

void TabfinchApp::apply_record_filters() {
  view_ = build_view(raw_records_, filters());
  choice_.show(std::move(view_.keys));
  view_.keys.clear();
  page_index_ = 0;
}

void TabfinchApp::refresh_page() {
  render_tiles();
  update_status();
}

void TabfinchApp::set_search_text(const QString& text) {
  if (text == search_text_) return;
  search_text_ = text;
  if (QLineEdit* field = search_field(); field && field->text() != text) field->setText(text);
  apply_record_filters();
  refresh_page();
}

void TabfinchApp::toggle_view_mode() {
  view_mode_ = view_mode_ == "all" ? "domain" : "all";
  settings_["view_mode"] = view_mode_;
  save();
  apply_record_filters();
  refresh_toggle_buttons();
  refresh_page();
}

void TabfinchApp::toggle_duplicates() {
  show_duplicates_ = !show_duplicates_;
  settings_["show_duplicates"] = show_duplicates_;
  save();
  apply_record_filters();
  refresh_toggle_buttons();
  refresh_page();
}

void TabfinchApp::set_language(const std::string& language) {
  if (language == language_) return;
  language_ = language;
  settings_["language"] = language;
  save();
  build_ui();
  refresh_toggle_buttons();
  refresh_page();
}

void TabfinchApp::close_window() {
  closing_ = true;
  preview_executor_->shutdown();
  port_->close();
}

void TabfinchApp::closeEvent(QCloseEvent* event) {
  close_window();
  event->accept();
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  if (dialogs_->open() == 0) {
    setAttribute(Qt::WA_DeleteOnClose);
    dialogs_->close_then([] {});
    return;
  }
  // A box of the window is open, and the code that opened it waits for it
  // on the stack: the box ends as cancelled, and the window goes only once
  // that code has returned to the event loop.
  dialogs_->close_then([this] { deleteLater(); });
}

// ------------------------------------------------------------------ tiles

void TabfinchApp::render_tiles(bool fresh_cells) {
  if (!canvas_) return;
  resize_job_->stop();
  QSize tile = tile_size(tile_size_var_);
  std::vector<TabRecord> page;
  std::size_t first = static_cast<std::size_t>(page_index_) * PAGE_SIZE;
  for (std::size_t i = first; i < view_.records.size() && i < first + PAGE_SIZE; ++i) {
    page.push_back(view_.records[i]);
  }
  std::vector<PictureCache::Request> requests;
  requests.reserve(page.size());
  for (const TabRecord& record : page) {
    requests.push_back({record.url(), choice_.is_chosen(record.key())});
  }
  std::vector<QImage> pictures =
      pictures_.tile_pictures(requests, tile.width() - 4, tile.height() - 4);
  // Numbered over every record of the scan, so a filter or a search never renumbers them.
  auto windows = std::make_shared<const WindowNumbers>(raw_records_);
  canvas_->show_page(
      page, [this](const std::string& key) { return choice_.is_chosen(key); }, tile, pictures,
      {qs(t("selected")), qs(t("excluded")),
       [this](const std::string& key) { return qs(profile_choices_.source_of(key)); },
       qs(t("tile_window")), qs(t("tile_window_pinned")), qs(t("tile_group")),
       qs(t("tile_group_untitled")),
       [windows](const std::string& window) { return windows->of(window); }},
      fresh_cells);
  plan_previews(page);
}

bool TabfinchApp::wants_preview(const TabRecord& record) const {
  // Only web pages get a capture; every other address keeps its placeholder.
  // So does an address that only a page's title named: the page chose it,
  // and loading it would let a page send requests to any host of the local
  // network.
  return is_web_address(record.url()) && !from_window_title(record) &&
         preview_failed_.count(record.canonical_url()) == 0;
}

void TabfinchApp::plan_previews(const std::vector<TabRecord>& page) {
  // The tiles on screen first, in reading order, then the next page's, so
  // that paging forward finds them ready.
  std::vector<const TabRecord*> order;
  for (const TabRecord& record : page) order.push_back(&record);
  const std::size_t next = (static_cast<std::size_t>(page_index_) + 1) * PAGE_SIZE;
  for (std::size_t i = next; i < view_.records.size() && i < next + PAGE_SIZE; ++i) {
    order.push_back(&view_.records[i]);
  }
  std::vector<PreviewQueue::Wanted> wanted;
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const TabRecord* record : order) {
    if (!wants_preview(*record)) continue;
    const std::string& key = record->canonical_url();
    if (!seen.insert(key).second) continue;
    auto pending = preview_tasks_.find(key);
    if (pending != preview_tasks_.end()) {
      wanted.push_back({pending->second, {}, {}});
      keys.push_back(key);
      continue;
    }
    if (cached_preview(record->url())) continue;
    if (!preview_browser_checked_) {
      // Without a browser every tile stays striped: say once why.
      preview_browser_checked_ = true;
      if (!ops_.preview_browser()) {
        std::string looked;
        for (const std::string& name : preview_browser_names())
          looked += (looked.empty() ? "" : ", ") + name;
        add_notice("no_preview_browser", "looked", looked);
      }
    }
    wanted.push_back(
        {0, record->url(),
         [this, port = port_, key](std::uint64_t number, std::optional<std::filesystem::path> result) {
           port->post(
               posted(this, [this, key, number, result] { preview_ready(key, result, number); }));
         }});
    keys.push_back(key);
  }
  PreviewQueue::Plan plan = preview_executor_->plan(std::move(wanted));
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const std::uint64_t task = plan.tasks[i];
    if (task == 0 || preview_keys_.count(task) != 0) continue;  // closed, or known already
    preview_pending_.insert(keys[i]);
    preview_tasks_[keys[i]] = task;
    preview_keys_[task] = keys[i];
    preview_futures_.insert(task);
  }
  // A page left behind is not captured for the page it left.
  for (std::uint64_t task : plan.withdrawn) {
    auto key = preview_keys_.find(task);
    if (key == preview_keys_.end()) continue;
    preview_pending_.erase(key->second);
    preview_tasks_.erase(key->second);
    preview_futures_.erase(task);
    preview_keys_.erase(key);
  }
}

void TabfinchApp::preview_ready(const std::string& key, std::optional<std::filesystem::path> path,
                                std::uint64_t task) {
  auto known = preview_keys_.find(task);
  if (known == preview_keys_.end()) return;
  preview_keys_.erase(known);
  preview_futures_.erase(task);
  preview_tasks_.erase(key);
  preview_pending_.erase(key);
  if (!path) {
    // Nothing painted, the page failed, or no browser: the tile keeps its
    // placeholder until the next scan.
    if (!closing_) preview_failed_.insert(key);
    return;
  }
  if (!canvas_ || !canvas_->shows(key)) return;
  canvas_->show_capture(key, *path);
}

void TabfinchApp::show_tile_menu(const QPoint& global_position, const TabRecord& record) {
  QMenu menu(this);
  menu.setObjectName("tile_menu");
  menu.setTearOffEnabled(false);
  QAction* open = menu.addAction(qs(t("open_url")));
  QAction* copy = menu.addAction(qs(t("copy_url")));
  bool has_url = !record.url().empty();
  open->setEnabled(has_url);
  copy->setEnabled(has_url);
  std::string url = record.url();
  std::string key = record.profile_key();
  connect(open, &QAction::triggered, this, guarded([this, url, key] { open_url(url, key); }));
  connect(copy, &QAction::triggered, this, guarded([this, url] { copy_url(url); }));
  dialogs_->nested([&] { menu.exec(global_position); });
}

void TabfinchApp::copy_url(const std::string& url) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qs(url));
}

bool TabfinchApp::open_web_address(const std::string& url) {
  // Only web addresses go to the system's handler; anything else (file:,
  // javascript:, custom schemes) could start a program of the system's choosing.
  QString lower = qs(url).trimmed().toLower();
  if (!lower.startsWith("http:") && !lower.startsWith("https:")) return false;
  ops_.open_external(url);
  return true;
}

void TabfinchApp::open_url(const std::string& url, const std::string& profile_key) {
  // Anything but a web address is the record's browser's to open, as
  // restoring does (the tab archive's pages go to the table's first).
  if (open_web_address(url)) return;
  const Browser* owner = browser_of_profile_key(profile_key);
  const Browser& row = owner != nullptr ? *owner : chrome_browser();
  try {
    ops_.hand_to_browser(row.id, {url});
  } catch (const std::exception& error) {
    dialogs_->show_message(
        Dialogs::Icon::kCritical, t("app_title"),
        t("apply_error",
          {{"error", std::string(error.what())}, {"browser", std::string(row.short_name)}}));
  }
}

void TabfinchApp::toggle(const std::string& record_key) {
  choice_.toggle(record_key);
  refresh_page();
}

void TabfinchApp::select_all() {
  // A view as long as the result hides nothing (filters only take away).
  choice_.select_all(view_.records.size() == raw_records_.size());
  refresh_page();
}

void TabfinchApp::select_none() {
  choice_.select_none();
  refresh_page();
}

void TabfinchApp::invert_selection() {
  choice_.invert();
  refresh_page();
}

std::vector<TabRecord> TabfinchApp::selected_records() const {
  std::vector<TabRecord> chosen;
  const std::vector<std::string>& keys = choice_.view_keys();
  for (std::size_t i = 0; i < view_.records.size(); ++i) {
    if (choice_.is_chosen(keys[i])) chosen.push_back(view_.records[i]);
  }
  return chosen;
}

void TabfinchApp::update_status() {
  int count = static_cast<int>(view_.records.size());
  int pages = std::max(1, (count + PAGE_SIZE - 1) / PAGE_SIZE);
  page_index_ = std::min(page_index_, pages - 1);
  int chosen = static_cast<int>(choice_.chosen_in_view());
  if (count == 0 && !raw_records_.empty() && !search_text_.trimmed().isEmpty()) {
    // The search hid every tile: say so rather than "0 tabs shown".
    set_status(qs(t("no_search_match", {{"search", search_text_.trimmed().toStdString()}})));
  } else {
    set_status(qs(
        t("found",
          {{"count", count}, {"selected", chosen}, {"page", page_index_ + 1}, {"pages", pages}})));
  }
  refresh_apply_button();
  if (previous_button_) previous_button_->setEnabled(page_index_ > 0);
  if (next_button_) next_button_->setEnabled(page_index_ + 1 < pages);
}

void TabfinchApp::previous_page() {
  if (page_index_ <= 0) return;
  --page_index_;
  if (canvas_) canvas_->scroll_to_top();
  refresh_page();
}

void TabfinchApp::next_page() {
  int count = static_cast<int>(view_.records.size());
  int pages = std::max(1, (count + PAGE_SIZE - 1) / PAGE_SIZE);
  if (page_index_ + 1 >= pages) return;
  ++page_index_;
  if (canvas_) canvas_->scroll_to_top();
  refresh_page();
}

void TabfinchApp::on_canvas_resize() {
  if (!canvas_) return;
  QWidget* area = canvas_->tile_area();
  area->resize(std::max(canvas_->viewport()->width(), 1), area->height());
  resize_job_->start();  // restarts a pending one
}

bool TabfinchApp::on_mousewheel(int delta, const QPoint& global_position) {
  if (!over_own_window(global_position)) return false;
  // Whole notches scroll; smaller deltas (touchpads) add up until they make one.
  // Touchpads send deltas of a few units, which cut alone would never scroll;
  // a notched wheel (120 an event) scrolls as before, a lone 60 does not.
  if (wheel_remainder_ != 0 && (delta > 0) != (wheel_remainder_ > 0)) wheel_remainder_ = 0;
  int total = wheel_remainder_ + delta;
  int notches = total / WHEEL_NOTCH;
  wheel_remainder_ = total - notches * WHEEL_NOTCH;
  if (notches != 0 && canvas_) canvas_->scroll_units(-notches);
  return true;
}

void TabfinchApp::tile_size_changed(const std::string& size) {
  tile_size_var_ = size;
  settings_["tile_size"] = size;
  save();
  int position = canvas_ ? canvas_->verticalScrollBar()->value() : 0;
  render_tiles();
  if (canvas_) canvas_->verticalScrollBar()->setValue(position);
}

// ------------------------------------------------------------------ update check

void TabfinchApp::start_update_check() {
  start_named_thread("TabfinchUpdate", [this, port = port_, check = ops_.check_update] {
    UpdateStatus status;
    try {
      status = check();
    } catch (const std::exception& error) {
      status = UpdateStatus{};
      status.state = UpdateState::UNAVAILABLE;
      status.error = error.what();
    } catch (...) {
      status = UpdateStatus{};
      status.state = UpdateState::UNAVAILABLE;
      status.error = "unknown error";
    }
    port->post(posted(this, [this, status] { update_check_complete(status); }));
  });
}

void TabfinchApp::update_check_complete(const UpdateStatus& status) {
  update_blocked_ = status.blocked();
  // The address comes from the server or the state file: only a web address
  // goes to the system, anything else is replaced by the known download page.
  auto open_download_page = [&] {
    if (!open_web_address(status.download_url)) open_web_address(std::string(DOWNLOAD_URL));
  };
  if (status.state == UpdateState::BLOCKED) {
    if (apply_button_) apply_button_->setEnabled(false);
    if (dialogs_->ask_yes_no(Dialogs::Icon::kWarning, t("update_required_title"),
                             t("update_required", {{"version", status.latest_version}}))) {
      open_download_page();
    }
    return;
  }
  if (status.state == UpdateState::UPDATE_AVAILABLE) {
    if (dialogs_->ask_yes_no(
            Dialogs::Icon::kInformation, t("update_available_title"),
            t("update_available",
              {{"version", status.latest_version}, {"days", status.days_remaining.value_or(0)}}))) {
      open_download_page();
    }
  }
  if (closing_) return;  // the window closed while the question was open
  scan();
}

}  // namespace tabfinch
