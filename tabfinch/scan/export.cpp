#include "scan/export.h"

#include "support/json.h"
#include "support/time.h"

namespace tabfinch {

namespace {

// Titles come from web pages: a spreadsheet would take a field that begins
// with one of these for a formula (=HYPERLINK(...) sends data away when
// clicked), so such a field is written with a leading apostrophe, which
// spreadsheets show as text.
constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";

// Quoted only when the field holds the delimiter, a quote or a line break.
void append_csv_field(std::string& out, std::string_view field) {
  bool guarded = !field.empty() && FORMULA_STARTS.find(field.front()) != std::string_view::npos;
  if (field.find_first_of(";\"\r\n") == std::string_view::npos) {
    if (guarded) out += '\'';
    out += field;
    return;
  }
  out += '"';
  if (guarded) out += '\'';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The indentation and key of a member of a row's object.
void append_json_key(std::string& out, std::string_view name) {
  out += "    \"";
  out += name;
  out += "\": ";
}

}  // namespace

ExportRow export_row(const TabRecord& record) {
  return {iso_text(record.visited_at()), record.title(), record.url(), record.profile_key(),
          record.is_current()};
}

std::string export_json(const std::vector<TabRecord>& records, std::string_view newline) {
  if (records.empty()) return "[]";
  std::string out = "[";
  out.reserve(records.size() * 256);
  for (std::size_t i = 0; i < records.size(); ++i) {
    ExportRow row = export_row(records[i]);
    out += i ? "," : "";
    out += newline;
    out += "  {";
    out += newline;
    const std::string_view texts[] = {row.time, row.title, row.url, row.profile};
    for (std::size_t field = 0; field < 4; ++field) {
      append_json_key(out, EXPORT_FIELDS[field]);
      append_json_string(out, texts[field]);
      out += ',';
      out += newline;
    }
    append_json_key(out, EXPORT_FIELDS[4]);
    out += row.current ? "true" : "false";
    out += newline;
    out += "  }";
  }
  out += newline;
  out += ']';
  return out;
}

std::string export_csv(const std::vector<TabRecord>& records) {
  std::string out;
  out.reserve((records.size() + 1) * 200);
  for (std::size_t field = 0; field < EXPORT_FIELDS.size(); ++field) {
    out += field ? ";" : "";
    out += EXPORT_FIELDS[field];
  }
  out += "\r\n";
  for (const TabRecord& record : records) {
    ExportRow row = export_row(record);
    append_csv_field(out, row.time);
    out += ';';
    append_csv_field(out, row.title);
    out += ';';
    append_csv_field(out, row.url);
    out += ';';
    append_csv_field(out, row.profile);
    out += ';';
    out += row.current ? "True" : "False";
    out += "\r\n";
  }
  return out;
}

std::string export_file_bytes(const std::vector<TabRecord>& records, ExportFormat format) {
  if (format == ExportFormat::JSON) return export_json(records, EXPORT_FILE_LINE_END);
  std::string bytes(CSV_BYTE_ORDER_MARK);
  bytes += export_csv(records);
  return bytes;
}

}  // namespace tabfinch
