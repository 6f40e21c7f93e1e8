#pragma once
// The notice line above the tiles: what the last scan
// could not read, said once for that scan and kept until the next one.
// Hidden while there is nothing to say.
#include <string>
#include <vector>

#include <QLabel>

#include "model/models.h"
#include "scan/scan.h"

namespace tabfinch {

// The notice for profiles whose session files are only encrypted, in the
// window's language; empty for none.
std::string encrypted_sessions_notice(const std::string& language,
                                      const std::vector<BrowserProfile>& profiles);

// One line per profile whose History the scan left out, in the window's
// language; empty for none.
std::string left_out_history_notice(const std::string& language,
                                    const std::vector<LeftOutHistory>& left_out);
// What a scan's result tells: the History left out first, then the
// encrypted session files.
std::string scan_notice(const std::string& language, const std::vector<LeftOutHistory>& left_out,
                        const std::vector<BrowserProfile>& encrypted);

class NoticeBar : public QLabel {
  Q_OBJECT

 public:
  explicit NoticeBar(QWidget* parent = nullptr);
  // Shows `text`, or hides the line when it is empty; screen readers hear a
  // new notice.
  void set_notice(const QString& text);
};

}  // namespace tabfinch
