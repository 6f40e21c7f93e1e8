#pragma once
// The header band: logo and title at the left, the search field in the free
// middle, and at the right the hours field, the profile chooser, the find
// button and the two view toggles. It says what the user did through its
// signals; the window decides what follows.
#include <optional>
#include <string>
#include <vector>

#include <QAbstractSpinBox>
#include <QFrame>
#include <QLineEdit>

#include "gui/profile_combo.h"

class QLabel;
class QPushButton;

namespace tabfinch {

// The text as a whole decimal number: white space around it ignored, one
// leading sign, underscores between digits; absent when it is none.
std::optional<long long> whole_hours(const QString& text);
// Same, 0 when it is none.
long long parse_hours(const QString& text);
// The value an arrow step of `steps` gives from `text`: a whole number in
// range moves and stays in range; a number outside the range goes to the
// nearest bound; a fraction inside it to the next whole number in the step's
// direction; text that is no number at all gives 1.
long long stepped_hours(const QString& text, int steps);

// The least width of the search field, in pixels at 100 %.
inline constexpr int SEARCH_LEAST_WIDTH = 140;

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
  // The field lost the keyboard focus in a way that ends an edit: within the
  // window, or to another application (not to a box the window opened).
  void left();

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

class HeaderBar : public QFrame {
  Q_OBJECT

 public:
  struct Texts {
    QString title;               // app_title
    QString hours;               // "Time range in hours:"
    QString profile;             // "Chrome profile:"
    QString find;                // "Find tabs"
    QString search_placeholder;  // "Search…"
    QString search_name;         // "Search tiles"
  };
  HeaderBar(const Texts& texts, const QString& hours, const QString& search,
            QWidget* parent = nullptr);

  // The chooser's labels, the one shown, and the headings above browsers'
  // profiles; profile_chosen gives an index of `labels`.
  void set_profiles(const std::vector<std::string>& labels, int current,
                    const std::vector<ProfileCombo::Heading>& headings = {});
  // The label before the chooser, which is also the chooser's accessible name.
  void set_profile_label(const QString& text);
  void set_toggle_texts(const QString& view_mode, const QString& duplicates);

  HoursSpin* hours_spin() const { return hours_spin_; }
  QComboBox* profile_combo() const { return profile_combo_; }
  QPushButton* find_button() const { return find_button_; }
  QPushButton* mode_button() const { return mode_button_; }
  QPushButton* duplicates_button() const { return duplicates_button_; }
  QLineEdit* search_field() const { return search_field_; }

 signals:
  void hours_text_changed(const QString& text);
  void hours_stepped();
  void hours_return();
  void hours_left();
  void profile_chosen(int index);
  void find_clicked();
  void view_mode_clicked();
  void duplicates_clicked();
  void search_changed(const QString& text);

 private:
  HoursSpin* hours_spin_ = nullptr;
  QLabel* profile_label_ = nullptr;
  ProfileCombo* profile_combo_ = nullptr;
  QPushButton* find_button_ = nullptr;
  QPushButton* mode_button_ = nullptr;
  QPushButton* duplicates_button_ = nullptr;
  QLineEdit* search_field_ = nullptr;
};

}  // namespace tabfinch
