#include "support/json.h"

#include "support/text.h"

namespace tabfinch {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(text.substr(run));
}

// Where lines break and how they are indented: pretty or compact.
struct Layout {
  std::string_view newline;
  std::size_t indent;
  std::string_view colon;
};

void dump_value(std::string& out, const nlohmann::ordered_json& value, const Layout& layout,
                int depth) {
  auto line = [&](int level) {
    out += layout.newline;
    out.append(static_cast<std::size_t>(level) * layout.indent, ' ');
  };
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      line(depth + 1);
      append_json_string(out, key);
      out += layout.colon;
      dump_value(out, member, layout, depth + 1);
    }
    line(depth);
    out += '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      line(depth + 1);
      dump_value(out, element, layout, depth + 1);
    }
    line(depth);
    out += ']';
  } else if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else {
    out += value.dump();
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, sanitize_utf8(text));
  }
  out.push_back('"');
}

std::string dump_json(const nlohmann::ordered_json& value, std::string_view newline) {
  std::string out;
  dump_value(out, value, Layout{newline, 2, ": "}, 0);
  return out;
}

std::string dump_json_compact(const nlohmann::ordered_json& value) {
  std::string out;
  dump_value(out, value, Layout{"", 0, ":"}, 0);
  return out;
}

bool json_empty(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return !value.get<bool>();
    case Type::number_integer:
      return value.get<std::int64_t>() == 0;
    case Type::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Type::number_float:
      return value.get<double>() == 0.0;
    case Type::string:
      return value.get_ref<const std::string&>().empty();
    case Type::array:
    case Type::object:
      return value.empty();
    default:
      return true;
  }
}

std::optional<double> json_number(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return decimal_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace tabfinch
