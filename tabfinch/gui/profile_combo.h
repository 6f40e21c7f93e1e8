#pragma once
// The profile chooser: a drop-down list of profile labels, selection only.
// With several browsers' profiles a heading stands above each browser's:
// shown, never chosen. The arrow keys, the list's keys and clicks pass over
// headings, and what the chooser reports is an index of the labels alone.
#include <cstddef>
#include <string>
#include <vector>

#include <QComboBox>

#include "gui/profile_choices.h"

namespace tabfinch {

class ProfileCombo : public QComboBox {
  Q_OBJECT

 public:
  struct Heading {
    std::size_t before;       // the index of the first label below it
    QString text;             // "Microsoft Edge"
    QString accessible_name;  // "Profiles of Microsoft Edge"
  };

  explicit ProfileCombo(QWidget* parent = nullptr);

  // The labels, the index of the one shown, and the headings.
  void set_labels(const std::vector<std::string>& labels, int current,
                  const std::vector<Heading>& headings = {});
  // The index of the label in `row`; -1 for a heading.
  int label_at(int row) const;

 signals:
  void label_chosen(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Its usual width holds `minimumContentsLength` characters; a narrow
  // header may take it down to this many, before the search field gives way.
  static constexpr int LEAST_CHARACTERS = 8;
  QSize minimumSizeHint() const override;

 private:
  std::vector<int> label_at_row_;
};

// The headings of the choices' browser groups in `language`.
std::vector<ProfileCombo::Heading> profile_headings(const ProfileChoices& choices,
                                                    const std::string& language);

}  // namespace tabfinch
