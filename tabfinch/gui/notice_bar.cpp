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

std::string left_out_history_notice(const std::string& language,
                                    const std::vector<LeftOutHistory>& left_out) {
  std::string lines;
  for (const LeftOutHistory& one : left_out) {
    if (!lines.empty()) lines += "\n";
    lines += translate(language, "history_left_out",
                       {{"profile", one.profile.name}, {"error", one.reason}});
  }
  return lines;
}

std::string scan_notice(const std::string& language, const std::vector<LeftOutHistory>& left_out,
                        const std::vector<BrowserProfile>& encrypted) {
  std::string text = left_out_history_notice(language, left_out);
  std::string more = encrypted_sessions_notice(language, encrypted);
  if (!text.empty() && !more.empty()) text += "\n";
  return text + more;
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
