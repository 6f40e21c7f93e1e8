#include "gui/profile_combo.h"

#include <algorithm>
#include <QAbstractItemView>
#include <QMouseEvent>
#include <QStandardItemModel>

#include "app/i18n.h"
#include "gui/style.h"

namespace tabfinch {

std::vector<ProfileCombo::Heading> profile_headings(const ProfileChoices& choices,
                                                    const std::string& language) {
  std::vector<ProfileCombo::Heading> headings;
  for (const ProfileGroup& group : choices.groups()) {
    std::string name(group.browser->name);
    headings.push_back(
        {group.first, QString::fromStdString(name),
         QString::fromStdString(translate(language, "profile_group", {{"browser", name}}))});
  }
  return headings;
}

ProfileCombo::ProfileCombo(QWidget* parent) : QComboBox(parent) {
  setObjectName("profile_combo");
  setEditable(false);
  connect(this, &QComboBox::activated, this, [this](int row) {
    if (int index = label_at(row); index >= 0) emit label_chosen(index);
  });
  // The list would take a click on a heading for the profile highlighted
  // last; installed after the list's own filter, this one sees it first.
  view()->viewport()->installEventFilter(this);
}

void ProfileCombo::set_labels(const std::vector<std::string>& labels, int current,
                              const std::vector<Heading>& headings) {
  clear();
  label_at_row_.clear();
  auto* items = qobject_cast<QStandardItemModel*>(model());
  auto heading = headings.begin();
  QString browser;  // the heading the labels stand under
  int current_row = -1;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    for (; heading != headings.end() && heading->before == i; ++heading) {
      addItem(heading->text);
      const int row = count() - 1;
      setItemData(row, heading->accessible_name, Qt::AccessibleTextRole);
      QFont bold = font();
      bold.setBold(true);
      setItemData(row, bold, Qt::FontRole);
      // The header band's colour: readable, where the greyed text of an item
      // that is not enabled is too faint.
      setItemData(row, QColor(style::HEADER_TEXT), Qt::ForegroundRole);
      // Neither enabled nor selectable: the keys of the chooser and of its
      // list step over what is not enabled.
      if (items != nullptr) items->item(row)->setFlags(Qt::NoItemFlags);
      label_at_row_.push_back(-1);
      browser = heading->text;
    }
    addItem(QString::fromStdString(labels[i]));
    const int row = count() - 1;
    if (!browser.isEmpty()) setItemData(row, browser, Qt::AccessibleDescriptionRole);
    if (static_cast<int>(i) == current) current_row = row;
    label_at_row_.push_back(static_cast<int>(i));
  }
  setCurrentIndex(current_row);
}

int ProfileCombo::label_at(int row) const {
  if (row < 0 || row >= static_cast<int>(label_at_row_.size())) return -1;
  return label_at_row_[row];
}

bool ProfileCombo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view()->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
       event->type() == QEvent::MouseButtonDblClick)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    QModelIndex under = view()->indexAt(mouse->position().toPoint());
    if (under.isValid() && label_at(under.row()) < 0) return true;
  }
  return QComboBox::eventFilter(watched, event);
}

QSize ProfileCombo::minimumSizeHint() const {
  QSize usual = QComboBox::minimumSizeHint();
  const int characters = minimumContentsLength();
  if (characters <= LEAST_CHARACTERS) return usual;
  const int spare = fontMetrics().horizontalAdvance(QLatin1Char('x')) * (characters - LEAST_CHARACTERS);
  return {std::max(1, usual.width() - spare), usual.height()};
}

}  // namespace tabfinch
