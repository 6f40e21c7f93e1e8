#include "gui/view.h"

#include <QRegularExpression>
#include <QStringList>

#include "scan/scan.h"

namespace tabfinch {

namespace {

// The search text's words, case-folded.
QStringList search_words(const QString& text) {
  static const QRegularExpression SPACES("\\s+");
  return text.toCaseFolded().split(SPACES, Qt::SkipEmptyParts);
}

bool matches_search(const TabRecord& record, const QStringList& words) {
  QString title = QString::fromStdString(record.title()).toCaseFolded();
  QString url = QString::fromStdString(record.url()).toCaseFolded();
  for (const QString& word : words) {
    if (!title.contains(word) && !url.contains(word)) return false;
  }
  return true;
}

}  // namespace

View build_view(const std::vector<TabRecord>& raw_records, const ViewFilters& filters) {
  View view;
  view.records = filter_records(raw_records, filters.domain_latest, filters.duplicates);
  QStringList words = search_words(filters.search);
  if (!words.isEmpty()) {
    std::erase_if(view.records,
                  [&](const TabRecord& record) { return !matches_search(record, words); });
  }
  view.keys.reserve(view.records.size());
  for (const TabRecord& record : view.records) view.keys.push_back(record.key());
  return view;
}

}  // namespace tabfinch
