#include "app/identity_internal.h"

#include <array>
#include <vector>

#include "config.h"
#include "support/paths.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace tabfinch {

namespace {

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using TokenKey = std::array<unsigned char, 32>;

// The build setting's 64 hexadecimal digits as 32 bytes, checked at compile time.
consteval TokenKey key_from_hex(std::string_view hex) {
  if (hex.size() != 64) throw "a token key must be 64 hexadecimal digits";
  TokenKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = hex_value(hex[2 * i]);
    int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) throw "a token key must be 64 hexadecimal digits";
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

constexpr TokenKey TOKEN_KEY_A = key_from_hex(config::TOKEN_KEY_A_HEX);
constexpr TokenKey TOKEN_KEY_B = key_from_hex(config::TOKEN_KEY_B_HEX);
static_assert(config::TOKEN_LABEL_A.size() == 9 && config::TOKEN_LABEL_A.back() == ':');
static_assert(config::TOKEN_LABEL_B.size() == 9 && config::TOKEN_LABEL_B.back() == ':');
static_assert(config::TOKEN_LABEL_A != config::TOKEN_LABEL_B);

constexpr std::string_view TOKEN_VERSION = "v2";

// An identifier with generous white space around it fits many times over; a
// larger file counts as unreadable.
constexpr std::size_t MAX_IDENTITY_FILE_BYTES = 64 * 1024;

// First 8 lower-case hex digits of HMAC-SHA256(key, label + material).
std::string token_part(const TokenKey& key, std::string_view label, std::string_view material) {
  std::string message;
  message.reserve(label.size() + material.size());
  message.append(label);
  message.append(material);
  const Sha256 digest =
      hmac_sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), message);
  return hex_text(digest.data(), 4);
}

}  // namespace

std::string default_registry_key() {
  return "Software\\Veskaro\\{" + std::string(config::REGISTRY_GUID) + "}";
}

fs::path default_identity_path(std::optional<fs::path> local_app_data) {
  return vendor_dir(VendorFallback::home_app_data_local, local_app_data) / "installation-id.txt";
}

std::string valid_uuid4(std::string_view value) {
  std::string text = trim(value);
  std::string_view rest = text;
  if (starts_with_ascii_ci(rest, "urn:uuid:")) rest.remove_prefix(9);
  if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') rest = rest.substr(1, rest.size() - 2);
  std::string digits;
  for (char c : rest) {
    if (c == '-') continue;
    if (hex_value(c) < 0) return "";
    digits.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (digits.size() != 32) return "";
  if (digits[12] != '4') return "";                                // version 4
  if (std::string_view("89ab").find(digits[16]) == std::string_view::npos) return "";  // RFC 4122 variant
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20);
}

std::string read_registry_id(std::string_view key, std::string_view value_name) {
  std::optional<std::string> data = read_registry_string(key, value_name);
  return data ? valid_uuid4(*data) : "";
}

std::string read_file_id(const fs::path& path) {
  std::string content;
  try {
    content = read_file(path, MAX_IDENTITY_FILE_BYTES);
  } catch (const std::exception&) {
    return "";
  }
  if (!is_ascii(content)) return "";
  return valid_uuid4(content);
}

void write_file_id(const fs::path& path, std::string_view identifier) {
  create_private_directories(path.parent_path());
  std::string content(identifier);
  content += LINE_END;
  write_file_atomic(path, content);
}

std::string new_uuid4() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 0xF]);
  }
  return out;
}

std::string ensure_identity(const std::function<std::string()>& read_registry,
                             const std::function<void(const std::string&)>& write_registry,
                             const fs::path& file_path) {
  std::string from_registry = read_registry();
  std::string from_file = read_file_id(file_path);
  std::string identifier = !from_registry.empty() ? from_registry
                           : !from_file.empty()   ? from_file
                                                  : new_uuid4();
  if (from_registry != identifier) write_registry(identifier);
  if (from_file != identifier) write_file_id(file_path, identifier);
  return identifier;
}

std::string ensure_installation_identity(std::optional<fs::path> file_path,
                                         std::optional<std::string> registry_key,
                                         std::optional<std::string> registry_value) {
  std::string key = registry_key ? *registry_key : default_registry_key();
  std::string value_name = registry_value ? *registry_value : std::string(REGISTRY_VALUE);
  fs::path path = file_path ? *file_path : default_identity_path();
  return ensure_identity([&] { return read_registry_id(key, value_name); },
                          [&](const std::string& identifier) { write_registry_id(key, value_name, identifier); },
                          path);
}

std::string installation_token(std::string_view identifier) {
  std::string canonical = valid_uuid4(identifier);
  if (canonical.empty()) throw ValueError("Invalid installation identity");
  std::string material = std::string(config::PRODUCT_ID) + ":" + canonical;
  return std::string(TOKEN_VERSION) + "." + canonical + "." +
         token_part(TOKEN_KEY_A, config::TOKEN_LABEL_A, material) + "." +
         token_part(TOKEN_KEY_B, config::TOKEN_LABEL_B, material);
}

bool valid_installation_token(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = value.find('.', start);
    pieces.push_back(value.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 4 || pieces[0] != TOKEN_VERSION) return false;
  if (valid_uuid4(pieces[1]).empty()) return false;
  std::string expected = installation_token(pieces[1]);
  return equal_in_constant_time(expected, value);
}

}  // namespace tabfinch
