#pragma once
// Export rows: the five fields written for each record by `scan --format
// json|csv` and by the desktop window's export, and their exact bytes.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"

namespace tabfinch {

// The fields of a row, in the order they are written; also the CSV header.
inline constexpr std::array<std::string_view, 5> EXPORT_FIELDS = {"time", "title", "url", "profile",
                                                                  "current"};
inline constexpr std::string_view CSV_BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Line end between the lines of an export file, on every platform.
inline constexpr std::string_view EXPORT_FILE_LINE_END = "\r\n";

struct ExportRow {
  std::string time;  // `visited_at` as ISO text in local time with its offset
  std::string title;
  std::string url;  // as found, not the canonical form
  std::string profile;
  bool current = false;
  bool operator==(const ExportRow&) const = default;
};

ExportRow export_row(const TabRecord& record);

// The rows as a JSON array, lines joined with `newline`, no line end after
// the final "]"; "[]" when there is none.
std::string export_json(const std::vector<TabRecord>& records, std::string_view newline);
// The header row and one row per record, each ending in CR LF; no byte order
// mark. A text field that begins with "=", "+", "-", "@", TAB or CR is
// written with a leading "'", so that spreadsheets do not run it as a formula.
std::string export_csv(const std::vector<TabRecord>& records);

enum class ExportFormat { JSON, CSV };

// The whole content of an export file: JSON with CR LF between lines, CSV
// after a byte order mark.
std::string export_file_bytes(const std::vector<TabRecord>& records, ExportFormat format);

}  // namespace tabfinch
