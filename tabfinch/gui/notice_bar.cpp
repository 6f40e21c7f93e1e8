#include "gui/notice_bar.h"

#include <QAccessible>

#include "app/i18n.h"
#include "gui/gui.h"
#include "gui/style.h"

namespace tabfinch {

std::string encrypted_sessions_notice(const std::string& language,
                                      const std::vector<BrowserProfile>& profiles) {
  if (profiles.empty()) return {};
  if (profiles.size() == 1) {
    return translate(language, "encrypted_session", {{"profile", profiles.front().name}});
  }
  std::string names;
  for (const BrowserProfile& profile : profiles) {
    if (!names.empty()) names += ", ";
    names += profile.name;
  }
  return translate(language, "encrypted_sessions", {{"profiles", names}});
}

NoticeBar::NoticeBar(QWidget* parent) : QLabel(parent) {
  setObjectName("notice_bar");
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setContentsMargins(10, 5, 10, 5);
  set_colours(this, style::NOTICE_BACKGROUND, style::NOTICE_TEXT);
  setAccessibleName(QString());
  hide();
}

void NoticeBar::set_notice(const QString& text) {
  bool changed = text != this->text();
  setText(text);
  setAccessibleName(text);
  setVisible(!text.isEmpty());
  if (changed && !text.isEmpty() && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace tabfinch
