#include "support/json.h"

#include <cstdlib>
#include <vector>

#include "support/text.h"

namespace tabfinch {
namespace {

// A whole number beyond the 64-bit range is held as binary data of this
// subtype, whose bytes are its digits: nlohmann's own types would round it to
// a double.
constexpr std::uint8_t RAW_NUMBER_SUBTYPE = 0x6E;

bool whole_number_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename Json>
std::optional<std::string> raw_number_of(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != RAW_NUMBER_SUBTYPE) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// Builds the document with an explicit stack of the open containers, refusing
// deeper nesting than the limit.
class DocumentBuilder : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  using Json = nlohmann::ordered_json;
  explicit DocumentBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) override {
    if (whole_number_text(text)) {
      return add(Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                              RAW_NUMBER_SUBTYPE));
    }
    return add(Json(value));
  }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text holds none
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key keeps its first place and takes the last value.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= max_depth_) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
};

// The plain parser's builder with a count of the open containers.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  DepthLimitedBuilder(nlohmann::json& result, std::size_t max_depth)
      : json_sax_dom_parser(result, /*allow_exceptions=*/true), max_depth_(max_depth) {}
  bool start_object(std::size_t size) {
    enter();
    return json_sax_dom_parser::start_object(size);
  }
  bool start_array(std::size_t size) {
    enter();
    return json_sax_dom_parser::start_array(size);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

 private:
  void enter() {
    if (++depth_ > max_depth_) throw JsonTooDeep("JSON is nested too deeply");
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

// Looks at the members of the outermost object only; the nesting below is
// lexed and counted, never built.
class MemberProbe : public nlohmann::json_sax<nlohmann::json> {
 public:
  MemberProbe(std::string_view name, std::size_t max_depth) : name_(name), max_depth_(max_depth) {}

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(true); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    if (depth_ == 1) at_name_ = name == name_;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool found() const { return outer_is_object_ && found_; }

 private:
  // A value of the outermost object's current member.
  bool value(bool is_string) {
    if (depth_ == 1 && at_name_) found_ = is_string;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) outer_is_object_ = object;
    value(false);
    return ++depth_ <= max_depth_;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view name_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool outer_is_object_ = false;
  bool at_name_ = false;
  bool found_ = false;
};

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
  } else if (auto digits = raw_number_of(value)) {
    out += *digits;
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

std::optional<nlohmann::ordered_json> parse_json_document(std::string_view text,
                                                          std::size_t max_depth) {
  // The parser would skip a byte-order mark and stop at a NUL byte as if the
  // text ended there; neither belongs to JSON text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  DocumentBuilder builder(max_depth);
  bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder,
                                              nlohmann::ordered_json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::nullopt;
  return builder.take();
}

nlohmann::json parse_json_bounded(std::string_view text, std::size_t max_depth) {
  nlohmann::json value;
  DepthLimitedBuilder builder(value, max_depth);
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  return value;
}

// One pass of the SAX lexer that builds nothing: nlohmann's callback parser
// rescanned the enclosing container after every value and took minutes on a
// session file of large tab-data commands.
bool json_member_is_string(std::string_view text, std::string_view name, std::size_t max_depth) {
  MemberProbe probe(name, max_depth);
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &probe)) return false;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return probe.found();
}

std::optional<std::string> json_raw_number(const nlohmann::json& value) {
  return raw_number_of(value);
}

std::optional<std::string> json_raw_number(const nlohmann::ordered_json& value) {
  return raw_number_of(value);
}

std::string json_scalar_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto digits = raw_number_of(value)) return *digits;
  return dump_json_compact(value);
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
    case Type::binary:
      return !raw_number_of(value);  // a raw number is never zero
    default:
      return true;
  }
}

std::optional<double> json_number(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (auto digits = raw_number_of(value)) return std::strtod(digits->c_str(), nullptr);
  if (value.is_string()) return decimal_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace tabfinch
