/*
 * Reads the hours text leniently and builds the header band that turns clicks, keys and edits into
 * signals. Text goes through whole_hours first; parse_hours flattens a failure to 0, while
 * stepped_hours falls back to reading a fraction. HoursSpin accepts any text and reports a step,
 * Return or a finished edit, which HeaderBar passes on unchanged as its own signals. Nothing here
 * stores settings or starts a scan: the window connects to those signals and does both. Every
 * control has a Qt parent, so the raw member pointers own nothing.
 */
#include "gui/header.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

#include "gui/gui.h"
#include "gui/style.h"
#include "gui/tooltip.h"
#include "scan/scan.h"

namespace tabfinch {

// ------------------------------------------------------------------ hours

std::optional<long long> whole_hours(const QString& text) {
  QString value = text.trimmed();
  int at = 0;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
    negative = value[at] == '-';
    ++at;
  }
  // Empty text, blanks alone or a lone sign hold no number.
  if (at >= value.size()) return std::nullopt;
  // The cap in the loop also prevents overflow: from at most 10^12 the next round computes about
  // 10^13, which long long holds easily, however many digits are pasted.
  long long number = 0;
  bool previous_digit = false;
  for (; at < value.size(); ++at) {
    QChar c = value[at];
    // "1_000" gives 1000, while "_1", "1_" and "1__0" are all refused.
    if (c == '_') {
      // Only between two digits.
      if (!previous_digit || at + 1 >= value.size() || !value[at + 1].isDigit()) return std::nullopt;
      previous_digit = false;
      continue;
    }
    if (!c.isDigit()) return std::nullopt;
    // Anything past the limit is out of range anyway; stop growing there.
    number = std::min<long long>(number * 10 + c.digitValue(), 1'000'000'000'000LL);
    previous_digit = true;
  }
  return negative ? -number : number;
}

// Text that is no number and a typed "0" both give 0; the window's check refuses anything below 1,
// so both end in the same warning.
long long parse_hours(const QString& text) { return whole_hours(text).value_or(0); }

// A value outside the range lands on the bound whichever way the step goes: "0" gives 1 for an up
// step and for a down step.
long long stepped_hours(const QString& text, int steps) {
  const long long low = 1;
  const long long high = MAX_LOOKBACK_HOURS;
  if (std::optional<long long> whole = whole_hours(text)) {
    if (*whole < low) return low;
    if (*whole > high) return high;
    return std::clamp<long long>(*whole + steps, low, high);
  }
  // The C locale makes the point the decimal sign whatever the system's language.
  bool number = false;
  double value = QLocale::c().toDouble(text.trimmed(), &number);
  // NaN has to be caught here: both range comparisons below are false for it, and it would reach
  // the cast to long long, which is undefined for NaN.
  if (!number || std::isnan(value)) return low;
  if (value < static_cast<double>(low)) return low;
  if (value > static_cast<double>(high)) return high;
  // Inside the range: the first step lands on the next whole number.
  double landed = steps > 0 ? std::ceil(value) + (steps - 1) : std::floor(value) + (steps + 1);
  // From 12.5, one step up gives 13, three up give 13 + 2 = 15 and one down gives 12. The clamp
  // matters for larger steps: 1.5 with -10 computes 1 - 9 = -8 and ends at 1.
  return std::clamp<long long>(static_cast<long long>(landed), low, high);
}

HoursSpin::HoursSpin(QWidget* parent) : QAbstractSpinBox(parent) {
  setObjectName("hours_spin");
  setKeyboardTracking(true);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

// The order counts: setText first reports the new text, which the window stores, and stepped()
// then makes it check and save that stored text. Emitted earlier, stepped() would save the old
// value.
void HoursSpin::stepBy(int steps) {
  lineEdit()->setText(QString::number(stepped_hours(text(), steps)));
  emit stepped();
}

// Both arrows stay usable whatever the field holds, since stepped_hours gives a value in range
// even for empty text or words.
QAbstractSpinBox::StepEnabled HoursSpin::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

QValidator::State HoursSpin::validate(QString&, int&) const {
  // Any text may stand; the hours check judges it when it is used.
  return QValidator::Acceptable;
}

// Plain Return, on the main keys or the keypad, stops here and never reaches the base class; the
// window answers return_pressed() with a scan.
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

// Without the exception for own boxes, Return on "abc" would open the hours warning, the box would
// take the focus, and left() would have the same text checked and a second warning opened.
void HoursSpin::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  // A window of this program taking the activation is a box the window
  // opened (such as the hours warning itself): no edit ends there. With no
  // active window left the user went to another application, which ends
  // the edit as a click elsewhere in the window does.
  if (event->reason() == Qt::ActiveWindowFocusReason && QApplication::activeWindow() != nullptr) {
    return;
  }
  emit left();
}

// ------------------------------------------------------------------ header

HeaderBar::HeaderBar(const Texts& texts, const QString& hours, const QString& search,
                     QWidget* parent)
    : QFrame(parent) {
  setObjectName("header");
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  set_colours(this, style::HEADER_BACKGROUND, style::HEADER_TEXT);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(0);

  std::filesystem::path logo_file = resource_path("assets/tabfinch-64.png");
  std::error_code error;
  // A missing or unreadable logo is no error: the row then simply starts with the title.
  if (std::filesystem::is_regular_file(logo_file, error)) {
    QPixmap logo(QString::fromStdU16String(logo_file.u16string()));
    if (!logo.isNull()) {
      auto* logo_label = new QLabel(this);
      logo_label->setObjectName("logo");
      logo_label->setPixmap(logo);
      logo_label->setAccessibleName(texts.title);
      set_colours(logo_label, style::HEADER_BACKGROUND, style::HEADER_TEXT);
      row->addWidget(logo_label);
      row->addSpacing(10);
    }
  }
  auto* title = new QLabel(texts.title, this);
  title->setObjectName("title_label");
  title->setFont(style::title_font());
  set_colours(title, style::HEADER_BACKGROUND, style::HEADER_TEXT);
  row->addWidget(title);

  // The search field sits in the band's free middle, moving no other control.
  row->addSpacing(12);
  search_field_ = new QLineEdit(this);
  search_field_->setObjectName("search_field");
  search_field_->setPlaceholderText(texts.search_placeholder);
  search_field_->setAccessibleName(texts.search_name);
  search_field_->setClearButtonEnabled(true);
  // Room for its placeholder and clear button even where the header is
  // narrow (at 150 % on a small screen): the other controls give way first.
  search_field_->setMinimumWidth(
      std::max(SEARCH_LEAST_WIDTH,
               search_field_->fontMetrics().horizontalAdvance(texts.search_placeholder) + 48));
  search_field_->setMaximumWidth(260);
  // Set before textChanged is connected, so that refilling the field after a rebuild is not
  // reported as a search.
  search_field_->setText(search);
  // Escape works only while the search field itself has the focus. Clearing it emits textChanged,
  // so the window lifts the filter by the usual path.
  auto* clear_search = new QShortcut(QKeySequence(Qt::Key_Escape), search_field_);
  clear_search->setContext(Qt::WidgetShortcut);
  connect(clear_search, &QShortcut::activated, search_field_, &QLineEdit::clear);
  connect(search_field_, &QLineEdit::textChanged, this, &HeaderBar::search_changed);
  row->addWidget(search_field_, 1, Qt::AlignVCenter);
  row->addSpacing(12);
  row->addStretch(0);

  auto* controls = new QWidget(this);
  controls->setObjectName("header_controls");
  set_colours(controls, style::HEADER_BACKGROUND, style::HEADER_TEXT);
  auto* grid = new QGridLayout(controls);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(7);

  auto header_label = [&](const QString& text, const char* name) {
    auto* label = new QLabel(text, controls);
    label->setObjectName(name);
    set_colours(label, style::HEADER_BACKGROUND, style::HEADER_TEXT);
    label->setContentsMargins(0, 0, 5, 0);
    return label;
  };
  // Each control sits in a cell that gives it the space to its right.
  auto cell = [&](QWidget* control, int right) {
    // The layout makes the holder the control's new parent, so the control lives and dies with its
    // cell.
    auto* holder = new QWidget(controls);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, right, 0);
    line->addWidget(control);
    return holder;
  };

  QLabel* hours_label = header_label(texts.hours, "hours_label");
  grid->addWidget(hours_label, 0, 0);
  hours_spin_ = new HoursSpin(controls);
  hours_spin_->field()->setText(hours);
  hours_spin_->setFixedWidth(hours_spin_->fontMetrics().horizontalAdvance(QString(7, '0')) + 34);
  hours_spin_->setAccessibleName(hours_label->text());
  hours_label->setBuddy(hours_spin_);
  // Built from the same constant that limits stepped_hours and the window's check, so the hint
  // follows a changed limit.
  QString range = QString::fromUtf8("1\u2013") + QString::number(MAX_LOOKBACK_HOURS);
  hours_spin_->setAccessibleDescription(range);
  new ToolTip(hours_spin_, range);
  // This fires on every keystroke, and the window only stores the text then; checking and saving
  // wait for the three signals below.
  connect(hours_spin_->field(), &QLineEdit::textChanged, this, &HeaderBar::hours_text_changed);
  connect(hours_spin_, &HoursSpin::stepped, this, &HeaderBar::hours_stepped);
  connect(hours_spin_, &HoursSpin::return_pressed, this, &HeaderBar::hours_return);
  connect(hours_spin_, &HoursSpin::left, this, &HeaderBar::hours_left);
  grid->addWidget(cell(hours_spin_, 14), 0, 1);

  QLabel* profile_label = header_label(texts.profile, "profile_label");
  profile_label_ = profile_label;
  grid->addWidget(profile_label, 0, 2);
  profile_combo_ = new ProfileCombo(controls);
  // The width hint comes from 22 characters instead of the longest label, so a long profile name
  // does not widen the header.
  profile_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  profile_combo_->setMinimumContentsLength(22);
  profile_combo_->setAccessibleName(profile_label->text());
  profile_label->setBuddy(profile_combo_);
  connect(profile_combo_, &ProfileCombo::label_chosen, this, &HeaderBar::profile_chosen);
  grid->addWidget(cell(profile_combo_, 8), 0, 3);

  find_button_ = new QPushButton(texts.find, controls);
  find_button_->setObjectName("find_button");
  find_button_->setAccessibleName(find_button_->text());
  connect(find_button_, &QPushButton::clicked, this, &HeaderBar::find_clicked);
  grid->addWidget(find_button_, 0, 4);

  // Both toggles start without text; set_toggle_texts has to be called before the header is shown.
  mode_button_ = new QPushButton(controls);
  mode_button_->setObjectName("mode_button");
  connect(mode_button_, &QPushButton::clicked, this, &HeaderBar::view_mode_clicked);
  grid->addWidget(cell(mode_button_, 8), 1, 0, 1, 2);

  duplicates_button_ = new QPushButton(controls);
  duplicates_button_->setObjectName("duplicates_button");
  connect(duplicates_button_, &QPushButton::clicked, this, &HeaderBar::duplicates_clicked);
  grid->addWidget(duplicates_button_, 1, 2, 1, 3);

  row->addWidget(controls, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void HeaderBar::set_profiles(const std::vector<std::string>& labels, int current,
                             const std::vector<ProfileCombo::Heading>& headings) {
  // The window looks a chosen index up in its own list of labels, so `labels` must match that list
  // in order.
  profile_combo_->set_labels(labels, current, headings);
}

void HeaderBar::set_profile_label(const QString& text) {
  profile_label_->setText(text);
  // The accessible name was copied from the label at construction and does not follow it by
  // itself.
  profile_combo_->setAccessibleName(text);
}

void HeaderBar::set_toggle_texts(const QString& view_mode, const QString& duplicates) {
  mode_button_->setText(view_mode);
  duplicates_button_->setText(duplicates);
  mode_button_->setAccessibleName(view_mode);
  duplicates_button_->setAccessibleName(duplicates);
}

}  // namespace tabfinch
