#pragma once
// The notice line above the tiles: what the last scan
// could not read, said once for that scan and kept until the next one.
// Hidden while there is nothing to say.
#include <string>
#include <vector>

#include <QLabel>

#include "model/models.h"

namespace tabfinch {

// The notice for profiles whose session files are only encrypted, in the
// window's language; empty for none.
std::string encrypted_sessions_notice(const std::string& language,
                                      const std::vector<BrowserProfile>& profiles);

class NoticeBar : public QLabel {
  Q_OBJECT

 public:
  explicit NoticeBar(QWidget* parent = nullptr);
  // Shows `text`, or hides the line when it is empty; screen readers hear a
  // new notice.
  void set_notice(const QString& text);
};

}  // namespace tabfinch
