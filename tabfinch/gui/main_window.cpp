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
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "cli/cli.h"
#include "gui/tooltip.h"
#include "previews/previews.h"
#include "support/errors.h"
#include "support/json.h"

namespace tabfinch {

namespace {

// What a new scan result replaces; freed apart from the GUI thread when large.
struct EarlierResult {
  std::vector<TabRecord> raw_records;
  std::vector<TabRecord> records;
  std::vector<std::string> record_keys;
  std::unordered_set<std::string> excluded;
  // A view the scan thread prepared for filters changed since.
  std::vector<TabRecord> unused_view;
  std::vector<std::string> unused_keys;
};

// The search text's words, case-folded.
QStringList search_words(const QString& text) {
  return text.toCaseFolded().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

bool matches_search(const TabRecord& record, const QStringList& words) {
  QString title = QString::fromStdString(record.title()).toCaseFolded();
  QString url = QString::fromStdString(record.url()).toCaseFolded();
  for (const QString& word : words) {
    if (!title.contains(word) && !url.contains(word)) return false;
  }
  return true;
}

// Keeps the records, and their keys beside them, that hold every word.
void keep_matching(std::vector<TabRecord>& records, std::vector<std::string>& keys,
                   const QStringList& words) {
  if (words.isEmpty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!matches_search(records[i], words)) continue;
    if (kept != i) {
      records[kept] = std::move(records[i]);
      keys[kept] = std::move(keys[i]);
    }
    ++kept;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
  keys.resize(kept);
}
constexpr std::size_t LARGE_RESULT = 20000;

constexpr int STARTUP_CHECK_DELAY_MS = 80;
constexpr int RESIZE_DELAY_MS = 120;
constexpr int WHEEL_NOTCH = 120;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The search field's texts; the shared table has no entry for it.
QString search_text(const std::string& language, bool accessible) {
  if (language == "de") return accessible ? "Kacheln durchsuchen" : "Suchen…";
  return accessible ? "Search tiles" : "Search…";
}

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

// ------------------------------------------------------------------ HoursSpin

long long parse_hours(const QString& text) {
  QString value = text.trimmed();
  int at = 0;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
    negative = value[at] == '-';
    ++at;
  }
  if (at >= value.size()) return 0;
  long long number = 0;
  bool previous_digit = false;
  for (; at < value.size(); ++at) {
    QChar c = value[at];
    if (c == '_') {
      // Only between two digits.
      if (!previous_digit || at + 1 >= value.size() || !value[at + 1].isDigit()) return 0;
      previous_digit = false;
      continue;
    }
    if (!c.isDigit()) return 0;
    // Anything past the limit is out of range anyway; stop growing there.
    number = std::min<long long>(number * 10 + c.digitValue(), 1'000'000'000'000LL);
    previous_digit = true;
  }
  return negative ? -number : number;
}

HoursSpin::HoursSpin(QWidget* parent) : QAbstractSpinBox(parent) {
  setObjectName("hours_spin");
  setKeyboardTracking(true);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void HoursSpin::stepBy(int steps) {
  long long value = parse_hours(text());
  if (value < 1 || value > MAX_LOOKBACK_HOURS) {
    value = 1;
  } else {
    value = std::clamp<long long>(value + steps, 1, MAX_LOOKBACK_HOURS);
  }
  lineEdit()->setText(QString::number(value));
  emit stepped();
}

QAbstractSpinBox::StepEnabled HoursSpin::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

QValidator::State HoursSpin::validate(QString&, int&) const {
  // Any text may stand; the hours check judges it when it is used.
  return QValidator::Acceptable;
}

void HoursSpin::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (event->modifiers() & Qt::ControlModifier) {
      event->ignore();  // Ctrl+Return restores; the window's shortcut takes it
      return;
    }
    emit return_pressed();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

void HoursSpin::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  emit focus_lost();
}

// ------------------------------------------------------------------ TabfinchApp

TabfinchApp::TabfinchApp(GuiOperations operations, std::unique_ptr<Dialogs> dialogs)
    : ops_(complete_operations(std::move(operations))),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<MessageBoxDialogs>(this)),
      port_(std::make_shared<GuiPort>(this)) {
  setObjectName("main_window");
  settings_ = load_settings();
  language_ = setting_text(settings_, "language", "de");
  hours_var_ = setting_text(settings_, "hours", "24");
  tile_size_var_ = setting_text(settings_, "tile_size", "medium");
  view_mode_ = setting_text(settings_, "view_mode", "all");
  show_duplicates_ = setting_truth(settings_, "show_duplicates");
  preview_executor_ = std::make_unique<PreviewQueue>(ops_.capture);

  resize_job_ = new QTimer(this);
  resize_job_->setSingleShot(true);
  resize_job_->setInterval(RESIZE_DELAY_MS);
  // A new width may change the columns: the page is laid out anew.
  connect(resize_job_, &QTimer::timeout, this, [this] { render_tiles(true); });

  // Key bindings live on the window, so a rebuild of the contents keeps them.
  auto bind = [this](const QKeySequence& keys, auto call) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, call);
  };
  bind(QKeySequence(Qt::Key_F5), [this] { scan(); });
  bind(QKeySequence(Qt::Key_F1), [this] { show_help(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { apply_selected(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { apply_selected(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_A), [this] { select_all(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    if (search_field_) {
      search_field_->setFocus(Qt::ShortcutFocusReason);
      search_field_->selectAll();
    }
  });

  WheelRouter::instance().attach(this);
  build_ui();
  QTimer::singleShot(STARTUP_CHECK_DELAY_MS, this, [this] { start_update_check(); });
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

void TabfinchApp::save() {
  // Each write waits for the disk, on the GUI thread; a scan with the same
  // hours and profile as the last one leaves the file as it is.
  std::string text = settings_.dump();
  if (text == saved_settings_) return;
  try {
    save_settings(settings_);
    saved_settings_ = std::move(text);
  } catch (const Error&) {
    // The window goes on with the choice in memory.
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
  configure_windows_style(this);
  setWindowTitle(qs(t("app_title")) + " " + QString::fromUtf8(VERSION.data(), VERSION.size()));
  resize(1120, 760);
  setMinimumSize(760, 520);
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
  column->addWidget(build_header());
  TileHandlers handlers;
  handlers.toggle = [this](const std::string& key) { toggle(key); };
  handlers.menu = [this](const QPoint& at, const TabRecord& record) { show_tile_menu(at, record); };
  handlers.page = [this](int direction) { direction < 0 ? previous_page() : next_page(); };
  handlers.resized = [this] { on_canvas_resize(); };
  canvas_ = new TileGrid(std::move(handlers));
  canvas_->setAccessibleName(qs(t("app_title")));
  // The first result then finds its page's cells built while the scan ran.
  canvas_->prepare_cells(tile_size(tile_size_var_));
  column->addWidget(canvas_, 1);
  column->addWidget(build_bottom_bar());
  setCentralWidget(central);

  refresh_toggle_buttons();
  refresh_profiles();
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
    // The accelerator is shown only; the window's shortcuts do the work.
    if (accelerator != nullptr) text += QString("\t") + accelerator;
    QAction* action = menu->addAction(text);
    action->setObjectName(QString("action_") + key);
    connect(action, &QAction::triggered, this, call);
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
  add_entry(file, "apply", "Ctrl+Enter", [this] { apply_selected(); });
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
      QTimer::singleShot(0, this, [this, code] { set_language(code); });
    });
    action->setCheckable(true);
    action->setChecked(language_marked_ == code);
    language_group->addAction(action);
  }

  QMenu* help = add_menu("help");
  add_entry(help, "quick_help", "F1", [this] { show_help(); });
  add_entry(help, "website", nullptr, [this] { open_website(); });
  help->addSeparator();
  add_entry(help, "about", nullptr, [this] { show_about(); });

  setMenuBar(bar);
}

QWidget* TabfinchApp::build_header() {
  auto* header = new QFrame;
  header->setObjectName("header");
  header->setFrameStyle(QFrame::Panel | QFrame::Raised);
  header->setLineWidth(1);
  set_colours(header, "#dbeaf7", "#17365d");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(0);

  std::filesystem::path logo_file = resource_path("assets/tabfinch-64.png");
  std::error_code error;
  if (std::filesystem::is_regular_file(logo_file, error)) {
    QPixmap logo(QString::fromStdU16String(logo_file.u16string()));
    if (!logo.isNull()) {
      auto* logo_label = new QLabel(header);
      logo_label->setObjectName("logo");
      logo_label->setPixmap(logo);
      logo_label->setAccessibleName(qs(t("app_title")));
      set_colours(logo_label, "#dbeaf7", "#17365d");
      row->addWidget(logo_label);
      row->addSpacing(10);
    }
  }
  auto* title = new QLabel(qs(t("app_title")), header);
  title->setObjectName("title_label");
  QFont title_font("Segoe UI", 15);
  title_font.setWeight(QFont::DemiBold);
  title->setFont(title_font);
  set_colours(title, "#dbeaf7", "#17365d");
  row->addWidget(title);

  // The search field sits in the band's free middle, moving no other control.
  row->addSpacing(24);
  search_field_ = new QLineEdit(header);
  search_field_->setObjectName("search_field");
  search_field_->setPlaceholderText(search_text(language_, false));
  search_field_->setAccessibleName(search_text(language_, true));
  search_field_->setClearButtonEnabled(true);
  search_field_->setMinimumWidth(60);
  search_field_->setMaximumWidth(260);
  search_field_->setText(search_text_);
  auto* clear_search = new QShortcut(QKeySequence(Qt::Key_Escape), search_field_);
  clear_search->setContext(Qt::WidgetShortcut);
  connect(clear_search, &QShortcut::activated, search_field_, &QLineEdit::clear);
  connect(search_field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { set_search_text(text); });
  row->addWidget(search_field_, 1, Qt::AlignVCenter);
  row->addSpacing(24);
  row->addStretch(0);

  auto* controls = new QWidget(header);
  controls->setObjectName("header_controls");
  set_colours(controls, "#dbeaf7", "#17365d");
  auto* grid = new QGridLayout(controls);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(7);

  auto header_label = [&](const char* key, const char* name) {
    auto* label = new QLabel(qs(t(key)), controls);
    label->setObjectName(name);
    set_colours(label, "#dbeaf7", "#17365d");
    label->setContentsMargins(0, 0, 5, 0);
    return label;
  };
  QLabel* hours_label = header_label("hours", "hours_label");
  grid->addWidget(hours_label, 0, 0);

  hours_spin_ = new HoursSpin(controls);
  hours_spin_->field()->setText(qs(hours_var_));
  hours_spin_->setFixedWidth(hours_spin_->fontMetrics().horizontalAdvance(QString(7, '0')) + 34);
  hours_spin_->setAccessibleName(hours_label->text());
  hours_label->setBuddy(hours_spin_);
  QString range = QString::fromUtf8("1\u2013") + QString::number(MAX_LOOKBACK_HOURS);
  hours_spin_->setAccessibleDescription(range);
  new ToolTip(hours_spin_, range);
  connect(hours_spin_->field(), &QLineEdit::textChanged, this,
          [this](const QString& text) { hours_var_ = text.toStdString(); });
  connect(hours_spin_, &HoursSpin::stepped, this, [this] { hours_changed(); });
  connect(hours_spin_, &HoursSpin::return_pressed, this, [this] { scan(); });
  connect(hours_spin_, &HoursSpin::focus_lost, this, [this] {
    // Focus also goes when the window closes; that is no edit.
    if (!closing_ && isActiveWindow()) hours_changed();
  });
  auto* hours_cell = new QWidget(controls);
  auto* hours_row = new QHBoxLayout(hours_cell);
  hours_row->setContentsMargins(0, 0, 14, 0);
  hours_row->addWidget(hours_spin_);
  grid->addWidget(hours_cell, 0, 1);

  QLabel* profile_label = header_label("profile", "profile_label");
  grid->addWidget(profile_label, 0, 2);
  profile_combo_ = new QComboBox(controls);
  profile_combo_->setObjectName("profile_combo");
  profile_combo_->setEditable(false);
  profile_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  profile_combo_->setMinimumContentsLength(22);
  profile_combo_->setAccessibleName(profile_label->text());
  profile_label->setBuddy(profile_combo_);
  connect(profile_combo_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(profile_labels_.size())) {
      profile_var_ = profile_labels_[index];
      scan();
    }
  });
  auto* profile_cell = new QWidget(controls);
  auto* profile_row = new QHBoxLayout(profile_cell);
  profile_row->setContentsMargins(0, 0, 8, 0);
  profile_row->addWidget(profile_combo_);
  grid->addWidget(profile_cell, 0, 3);

  find_button_ = new QPushButton(qs(t("find")), controls);
  find_button_->setObjectName("find_button");
  find_button_->setAccessibleName(find_button_->text());
  connect(find_button_, &QPushButton::clicked, this, [this] { scan(); });
  grid->addWidget(find_button_, 0, 4);

  mode_button_ = new QPushButton(controls);
  mode_button_->setObjectName("mode_button");
  connect(mode_button_, &QPushButton::clicked, this, [this] { toggle_view_mode(); });
  auto* mode_cell = new QWidget(controls);
  auto* mode_row = new QHBoxLayout(mode_cell);
  mode_row->setContentsMargins(0, 0, 8, 0);
  mode_row->addWidget(mode_button_);
  grid->addWidget(mode_cell, 1, 0, 1, 2);

  duplicates_button_ = new QPushButton(controls);
  duplicates_button_->setObjectName("duplicates_button");
  connect(duplicates_button_, &QPushButton::clicked, this, [this] { toggle_duplicates(); });
  grid->addWidget(duplicates_button_, 1, 2, 1, 3);

  row->addWidget(controls, 0, Qt::AlignRight | Qt::AlignVCenter);
  return header;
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
  QString confirm_tip = qs(t("confirm", {{"count", "\u2026"}}));
  apply_button_->setAccessibleDescription(confirm_tip);
  new ToolTip(apply_button_, confirm_tip);
  connect(apply_button_, &QPushButton::clicked, this, [this] { apply_selected(); });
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
  connect(previous_button_, &QPushButton::clicked, this, [this] { previous_page(); });
  row->addSpacing(4);
  row->addWidget(previous_button_);
  next_button_ = page_button("\u25B6", "next_button", "next_page");
  connect(next_button_, &QPushButton::clicked, this, [this] { next_page(); });
  row->addSpacing(4);
  row->addWidget(next_button_);
  row->addSpacing(12);
  return bar;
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
  try {
    profiles_ = ops_.profiles();
  } catch (...) {
    profiles_.clear();
  }
  profile_by_label_.clear();
  profile_labels_.clear();
  std::string all = t("all_profiles");
  profile_by_label_[all] = "*";
  profile_labels_.push_back(all);
  for (const ChromeProfile& profile : profiles_) {
    std::string label = profile.name + " (" + profile.key + ")";
    if (profile_by_label_.emplace(label, profile.key).second) profile_labels_.push_back(label);
  }
  std::string wanted = setting_text(settings_, "profile", "*");
  profile_var_ = all;
  for (const std::string& label : profile_labels_) {
    if (profile_by_label_[label] == wanted) {
      profile_var_ = label;
      break;
    }
  }
  if (profile_combo_) {
    profile_combo_->clear();
    for (const std::string& label : profile_labels_) profile_combo_->addItem(qs(label));
    auto at = std::find(profile_labels_.begin(), profile_labels_.end(), profile_var_);
    profile_combo_->setCurrentIndex(static_cast<int>(at - profile_labels_.begin()));
  }
}

void TabfinchApp::choose_profile_label(const std::string& label) {
  auto at = std::find(profile_labels_.begin(), profile_labels_.end(), label);
  if (at == profile_labels_.end()) return;
  int index = static_cast<int>(at - profile_labels_.begin());
  profile_combo_->setCurrentIndex(index);
  emit profile_combo_->activated(index);
}

void TabfinchApp::set_hours_text(const std::string& text) {
  hours_var_ = text;
  if (hours_spin_) hours_spin_->field()->setText(qs(text));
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

void TabfinchApp::scan() {
  std::optional<long long> hours = valid_hours();
  if (!hours) return;
  auto found = profile_by_label_.find(profile_var_);
  std::string profile_key = found == profile_by_label_.end() ? "*" : found->second;
  settings_["hours"] = *hours;
  settings_["profile"] = profile_key;
  save();
  std::uint64_t generation = ++scan_generation_;
  set_status(qs(t("loading")));
  if (apply_button_) apply_button_->setEnabled(false);

  ScanOptions options;
  options.hours = *hours;
  if (profile_key != "*") options.profile_keys = std::set<std::string>{profile_key};
  options.include_duplicates = true;
  auto prepared = std::make_shared<PreparedView>();
  prepared->domain_latest = view_mode_ == "domain";
  prepared->duplicates = show_duplicates_;
  prepared->search = search_text_;
  start_named_thread("ChromeHistoryScan", [this, port = port_, titles = ops_.current_titles,
                                           run = ops_.scan, options, generation,
                                           prepared]() mutable {
    std::optional<std::string> error;
    auto records = std::make_shared<std::vector<TabRecord>>();
    try {
      options.current_titles = titles();
      *records = run(options);
      // The filtering and the keys of a large result cost the GUI thread
      // seconds; they are made here for the view in force now and used when
      // the view has not changed by the time the result arrives.
      prepared->records = filter_records(*records, prepared->domain_latest, prepared->duplicates);
      prepared->view_keys.reserve(prepared->records.size());
      for (const TabRecord& record : prepared->records) {
        prepared->view_keys.push_back(record.key());
      }
      keep_matching(prepared->records, prepared->view_keys, search_words(prepared->search));
      prepared->complete = true;
    } catch (const std::exception& failure) {
      records->clear();
      error = failure.what();
    } catch (...) {
      records->clear();
      error = "unknown error";
    }
    port->post([this, generation, records, error, prepared] {
      scan_complete(generation, std::move(*records), error, error ? nullptr : prepared);
    });
  });
}

void TabfinchApp::scan_complete(std::uint64_t generation, std::vector<TabRecord> records,
                                std::optional<std::string> error,
                                std::shared_ptr<PreparedView> prepared) {
  if (generation != scan_generation_) return;
  if (apply_button_) apply_button_->setEnabled(true);
  if (error) {
    set_status(QString());
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                           t("scan_error", {{"error", *error}}));
    return;
  }
  // The earlier result is freed on a thread of its own: for a large one that
  // takes the GUI thread longer than a frame.
  auto earlier = std::make_shared<EarlierResult>();
  earlier->raw_records = std::exchange(raw_records_, std::move(records));
  earlier->records = std::move(records_);
  earlier->record_keys = std::move(record_keys_);
  earlier->excluded = std::exchange(excluded_, {});  // a new result starts all chosen
  bool ready = prepared && prepared->complete;
  if (ready && prepared->domain_latest == (view_mode_ == "domain") &&
      prepared->duplicates == show_duplicates_ && prepared->search == search_text_) {
    records_ = std::move(prepared->records);
    record_keys_ = std::move(prepared->view_keys);
    chosen_in_view_ = records_.size();  // a new result starts all chosen
    page_index_ = 0;
  } else {
    if (prepared) {
      earlier->unused_view = std::move(prepared->records);
      earlier->unused_keys = std::move(prepared->view_keys);
    }
    apply_record_filters();
  }
  if (earlier->raw_records.size() + earlier->records.size() + earlier->unused_view.size() >=
      LARGE_RESULT) {
    // The thread must own the only reference, or the GUI thread may end up
    // freeing it after all.
    start_named_thread("TabfinchRelease", [earlier = std::move(earlier)]() mutable {
      earlier.reset();
    });
  }
  page_index_ = 0;
  render_tiles();
  if (raw_records_.empty()) {
    set_status(qs(t("none_found")));
  } else {
    update_status();
  }
}

void TabfinchApp::refresh_toggle_buttons() {
  if (!mode_button_ || !duplicates_button_) return;
  mode_button_->setText(qs(t(view_mode_ == "all" ? "mode_all" : "mode_domain")));
  duplicates_button_->setText(qs(t(show_duplicates_ ? "duplicates_on" : "duplicates_off")));
  mode_button_->setAccessibleName(mode_button_->text());
  duplicates_button_->setAccessibleName(duplicates_button_->text());
}

void TabfinchApp::apply_record_filters() {
  records_ = filter_records(raw_records_, view_mode_ == "domain", show_duplicates_);
  record_keys_.clear();
  record_keys_.reserve(records_.size());
  for (const TabRecord& record : records_) record_keys_.push_back(record.key());
  count_chosen_in_view();
  apply_search_filter();
  page_index_ = 0;
}

void TabfinchApp::count_chosen_in_view() {
  chosen_in_view_ = record_keys_.size();
  if (excluded_.empty()) return;
  for (const std::string& key : record_keys_) chosen_in_view_ -= excluded_.count(key);
}

void TabfinchApp::apply_search_filter() {
  QStringList words = search_words(search_text_);
  if (words.isEmpty()) return;
  keep_matching(records_, record_keys_, words);
  count_chosen_in_view();
}

void TabfinchApp::set_search_text(const QString& text) {
  if (text == search_text_) return;
  search_text_ = text;
  if (search_field_ && search_field_->text() != text) search_field_->setText(text);
  apply_record_filters();
  render_tiles();
  update_status();
}

void TabfinchApp::toggle_view_mode() {
  view_mode_ = view_mode_ == "all" ? "domain" : "all";
  settings_["view_mode"] = view_mode_;
  save();
  apply_record_filters();
  refresh_toggle_buttons();
  render_tiles();
  update_status();
}

void TabfinchApp::toggle_duplicates() {
  show_duplicates_ = !show_duplicates_;
  settings_["show_duplicates"] = show_duplicates_;
  save();
  apply_record_filters();
  refresh_toggle_buttons();
  render_tiles();
  update_status();
}

void TabfinchApp::set_language(const std::string& language) {
  if (language == language_) return;
  language_ = language;
  settings_["language"] = language;
  save();
  build_ui();
  refresh_toggle_buttons();
  render_tiles();
  update_status();
}

void TabfinchApp::close_window() {
  closing_ = true;
  preview_executor_->shutdown();
  port_->close();
}

void TabfinchApp::closeEvent(QCloseEvent* event) {
  close_window();
  event->accept();
  setAttribute(Qt::WA_DeleteOnClose);
}

// ------------------------------------------------------------------ tiles

QImage TabfinchApp::make_preview_image(const TabRecord& record, int width, int height,
                                       bool selected) const {
  return pictures_.tile_picture(record.url(), width, height, selected);
}

void TabfinchApp::render_tiles(bool fresh_cells) {
  if (!canvas_) return;
  resize_job_->stop();
  images_.clear();
  QSize tile = tile_size(tile_size_var_);
  std::vector<TabRecord> page;
  std::size_t first = static_cast<std::size_t>(page_index_) * PAGE_SIZE;
  for (std::size_t i = first; i < records_.size() && i < first + PAGE_SIZE; ++i) {
    page.push_back(records_[i]);
  }
  std::vector<PictureCache::Request> requests;
  requests.reserve(page.size());
  for (const TabRecord& record : page) {
    requests.push_back({record.url(), is_chosen(record.key())});
  }
  std::vector<QImage> pictures =
      pictures_.tile_pictures(requests, tile.width() - 4, tile.height() - 4);
  canvas_->show_page(
      page, [this](const std::string& key) { return is_chosen(key); }, tile, pictures,
      {qs(t("selected")), qs(t("excluded"))}, fresh_cells);
  images_ = std::move(pictures);
  for (const TabRecord& record : page) queue_preview(record);
}

void TabfinchApp::queue_preview(const TabRecord& record) {
  if (record.url().empty()) return;
  std::string key = record.canonical_url();
  if (preview_pending_.count(key) != 0) return;
  if (cached_preview(record.url())) return;
  preview_pending_.insert(key);
  std::uint64_t task = preview_executor_->submit(
      record.url(),
      [this, port = port_, key](std::uint64_t number, std::optional<std::filesystem::path> result) {
        port->post([this, key, number, result] { preview_ready(key, result, number); });
      });
  if (task == 0) {
    preview_pending_.erase(key);
    return;
  }
  preview_futures_.insert(task);
}

void TabfinchApp::preview_ready(const std::string& key, std::optional<std::filesystem::path> path,
                                std::uint64_t task) {
  preview_pending_.erase(key);
  preview_futures_.erase(task);
  if (!path || !canvas_ || !canvas_->shows(key)) return;
  for (QImage& picture : canvas_->show_capture(key, *path)) images_.push_back(std::move(picture));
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
  connect(open, &QAction::triggered, this, [this, url] { open_url(url); });
  connect(copy, &QAction::triggered, this, [this, url] { copy_url(url); });
  menu.exec(global_position);
}

void TabfinchApp::copy_url(const std::string& url) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qs(url));
}

void TabfinchApp::open_url(const std::string& url) {
  // Only web addresses go to the system's handler; anything else (file:,
  // javascript:, custom schemes) is Chrome's to open, as restoring does.
  QString lower = qs(url).trimmed().toLower();
  if (lower.startsWith("http:") || lower.startsWith("https:")) {
    ops_.open_external(url);
    return;
  }
  try {
    ops_.hand_to_chrome({url});
  } catch (const std::exception& error) {
    dialogs_->show_message(Dialogs::Icon::kCritical, t("app_title"),
                           t("apply_error", {{"error", std::string(error.what())}}));
  }
}

void TabfinchApp::toggle(const std::string& record_key) {
  bool chosen_now = excluded_.erase(record_key) != 0;
  if (!chosen_now) excluded_.insert(record_key);
  // Visits in the same second share a key, and so their choice.
  std::size_t in_view = static_cast<std::size_t>(
      std::count(record_keys_.begin(), record_keys_.end(), record_key));
  chosen_in_view_ = chosen_now ? chosen_in_view_ + in_view : chosen_in_view_ - in_view;
  render_tiles();
  update_status();
}

void TabfinchApp::select_all() {
  if (record_keys_.size() == raw_records_.size()) {
    excluded_.clear();  // the view is the whole result
  } else {
    for (const std::string& key : record_keys_) excluded_.erase(key);
  }
  chosen_in_view_ = record_keys_.size();
  render_tiles();
  update_status();
}

void TabfinchApp::select_none() {
  for (const std::string& key : record_keys_) excluded_.insert(key);
  chosen_in_view_ = 0;
  render_tiles();
  update_status();
}

void TabfinchApp::invert_selection() {
  // Judge every key before changing any: a key shown twice flips once.
  std::vector<char> was_chosen(record_keys_.size());
  for (std::size_t i = 0; i < record_keys_.size(); ++i) {
    was_chosen[i] = is_chosen(record_keys_[i]) ? 1 : 0;
  }
  chosen_in_view_ = 0;
  for (std::size_t i = 0; i < record_keys_.size(); ++i) {
    if (was_chosen[i] != 0) {
      excluded_.insert(record_keys_[i]);
    } else {
      excluded_.erase(record_keys_[i]);
      ++chosen_in_view_;
    }
  }
  render_tiles();
  update_status();
}

std::vector<TabRecord> TabfinchApp::selected_records() const {
  std::vector<TabRecord> chosen;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (is_chosen(record_keys_[i])) chosen.push_back(records_[i]);
  }
  return chosen;
}

void TabfinchApp::update_status() {
  int count = static_cast<int>(records_.size());
  int pages = std::max(1, (count + PAGE_SIZE - 1) / PAGE_SIZE);
  page_index_ = std::min(page_index_, pages - 1);
  int chosen = static_cast<int>(chosen_in_view_);
  set_status(
      qs(t("found",
           {{"count", count}, {"selected", chosen}, {"page", page_index_ + 1}, {"pages", pages}})));
  if (previous_button_) previous_button_->setEnabled(page_index_ > 0);
  if (next_button_) next_button_->setEnabled(page_index_ + 1 < pages);
}

void TabfinchApp::previous_page() {
  if (page_index_ <= 0) return;
  --page_index_;
  if (canvas_) canvas_->scroll_to_top();
  render_tiles();
  update_status();
}

void TabfinchApp::next_page() {
  int count = static_cast<int>(records_.size());
  int pages = std::max(1, (count + PAGE_SIZE - 1) / PAGE_SIZE);
  if (page_index_ + 1 >= pages) return;
  ++page_index_;
  if (canvas_) canvas_->scroll_to_top();
  render_tiles();
  update_status();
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
    port->post([this, status] { update_check_complete(status); });
  });
}

void TabfinchApp::update_check_complete(const UpdateStatus& status) {
  update_blocked_ = status.blocked();
  if (status.state == UpdateState::BLOCKED) {
    if (apply_button_) apply_button_->setEnabled(false);
    if (dialogs_->ask_yes_no(Dialogs::Icon::kWarning, t("update_required_title"),
                             t("update_required", {{"version", status.latest_version}}))) {
      ops_.open_external(status.download_url);
    }
    return;
  }
  if (status.state == UpdateState::UPDATE_AVAILABLE) {
    if (dialogs_->ask_yes_no(
            Dialogs::Icon::kInformation, t("update_available_title"),
            t("update_available",
              {{"version", status.latest_version}, {"days", status.days_remaining.value_or(0)}}))) {
      ops_.open_external(status.download_url);
    }
  }
  scan();
}

}  // namespace tabfinch
