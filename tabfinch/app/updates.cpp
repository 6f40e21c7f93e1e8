#include "app/updates_internal.h"

#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "app/identity.h"
#include "support/paths.h"
#include "support/files.h"
#include "support/json.h"
#include "support/percent.h"
#include "support/text.h"

namespace tabfinch {

namespace {

constexpr const char* USER_AGENT = "Tabfinch";
constexpr const char* ACCEPT_HEADER = "Accept: application/json";
constexpr const char* QUERY_PARAMETER = "installation_id";
constexpr long MAX_REDIRECTS = 10;

// ---- Versions -------------------------------------------------------------

// A piece of a version as its decimal value without leading zeros; digits of
// any script count (Unicode category Nd).
std::optional<std::string> version_piece(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::string digits;
  std::size_t pos = 0;
  while (pos < piece.size()) {
    unsigned char byte = static_cast<unsigned char>(piece[pos]);
    if (byte < 0x80) {
      if (byte < '0' || byte > '9') return std::nullopt;
      digits.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), i, static_cast<int32_t>(piece.size()), c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    digits.push_back(static_cast<char>('0' + u_charDigitValue(c)));
    pos = static_cast<std::size_t>(i);
  }
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// Compares two whole numbers written without leading zeros.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

// ---- Addresses ------------------------------------------------------------

// The host of an absolute address, lower-cased, without a trailing dot.
std::string address_host(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return "";
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    rest = rest.substr(0, rest.find(']') + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host = ascii_lower(rest);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// Names reserved for documentation and for invalid names never denote a server.
bool reserved_host(const std::string& host) {
  for (std::string_view name : {"example", "invalid"}) {
    if (host == name) return true;
    std::string suffix = "." + std::string(name);
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// A download page that is safe to print and to hand to the shell: an HTTPS
// address without white space or control characters.
bool safe_download_url(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (!starts_with_ascii_ci(text, "https://") || text.size() <= 8) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return is_valid_utf8(text);
}

std::string download_url_of(const nlohmann::ordered_json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !safe_download_url(*found)) return std::string(DOWNLOAD_URL);
  return found->get<std::string>();
}

// ---- Stored values --------------------------------------------------------

std::string text_of(const nlohmann::ordered_json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return "";
  return json_scalar_text(*found);
}

// How a grace period is read: the manifest's number of days may have a
// fraction (cut toward zero); a stored one must be a whole number.
enum class DaysRule { MANIFEST, STORED };

// A grace period as a whole number of days: missing, null, "" and any number
// below 1 mean DEFAULT_GRACE_DAYS (a negative period from the server would
// block at once); strings must hold a whole number. Anything else is a ValueError.
long long whole_days(const nlohmann::ordered_json* value, DaysRule rule) {
  if (value == nullptr || value->is_null()) return DEFAULT_GRACE_DAYS;
  long long count = 0;
  auto invalid = [&] { return ValueError("Invalid grace period: " + dump_json_compact(*value)); };
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
      throw invalid();
    }
    count = value->get<long long>();
  } else if (value->is_number_float()) {
    double number = value->get<double>();
    double whole = std::trunc(number);
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) throw invalid();
    if (rule == DaysRule::STORED && whole != number) throw invalid();
    count = static_cast<long long>(whole);
  } else if (value->is_string()) {
    std::string text = trim(value->get_ref<const std::string&>());
    if (value->get_ref<const std::string&>().empty()) return DEFAULT_GRACE_DAYS;
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      throw invalid();
    }
    count = std::stoll(std::string(digits));
    if (negative) count = -count;
  } else {
    throw invalid();  // also whole numbers beyond the 64-bit range
  }
  return count < 1 ? DEFAULT_GRACE_DAYS : count;
}

const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

UpdateStatus status_named(UpdateState state) {
  UpdateStatus status;
  status.state = state;
  return status;
}

// ---- The request ----------------------------------------------------------

struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool too_large = false;
  bool not_ok = false;
  bool stalled = false;
  bool too_slow = false;
  std::chrono::steady_clock::time_point last_progress;
  std::chrono::milliseconds stall_limit{4000};
  std::chrono::steady_clock::time_point deadline;
};

void touch(Transfer& transfer) { transfer.last_progress = std::chrono::steady_clock::now(); }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  touch(transfer);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {  // the body of an error response is not needed
    transfer.not_ok = true;
    return 0;
  }
  std::size_t room = MANIFEST_SIZE_LIMIT + 1 - transfer.body.size();
  transfer.body.append(data, std::min(length, room));
  if (transfer.body.size() > MANIFEST_SIZE_LIMIT) {
    transfer.too_large = true;
    return 0;
  }
  return length;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  touch(*static_cast<Transfer*>(user));
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (now - transfer.last_progress > transfer.stall_limit) {
    transfer.stalled = true;
    return 1;
  }
  if (now > transfer.deadline) {
    transfer.too_slow = true;
    return 1;
  }
  return 0;
}

void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw NetworkError("The HTTP client cannot start");
  });
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

std::chrono::milliseconds milliseconds_of(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(std::max(0.001, seconds) * 1000.0));
}

std::string fetch_body(const std::string& url, double timeout_seconds,
                       const std::optional<fs::path>& ca_file, double deadline_seconds) {
  global_curl_init();
  CurlHandle curl;
  if (curl.handle == nullptr) throw NetworkError("The HTTP client cannot start");
  Transfer transfer;
  transfer.handle = curl.handle;
  auto limit = milliseconds_of(timeout_seconds);
  auto whole = milliseconds_of(deadline_seconds);
  transfer.stall_limit = limit;
  char error_text[CURL_ERROR_SIZE] = {};
  curl.headers = curl_slist_append(curl.headers, ACCEPT_HEADER);
  std::string ca_text = ca_file ? path_to_utf8(*ca_file) : std::string();

  CURL* h = curl.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");  // never follow to plain HTTP
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  // The whole request, redirects included; the progress callback checks it too.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_text.c_str());
  } else {
#ifdef _WIN32
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }

  touch(transfer);
  transfer.deadline = transfer.last_progress + whole;
  CURLcode result = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.not_ok) throw RuntimeError("Update server returned HTTP " + std::to_string(status));
  if (transfer.too_large) throw ValueError("Update manifest is empty or too large");
  if (transfer.stalled) {
    throw NetworkError("Update request timed out: no data for " + std::to_string(limit.count()) + " ms");
  }
  if (transfer.too_slow || result == CURLE_OPERATION_TIMEDOUT) {
    if (std::chrono::steady_clock::now() - transfer.last_progress > limit) {
      throw NetworkError("Update request timed out: no data for " + std::to_string(limit.count()) +
                         " ms");
    }
    throw NetworkError("Update request timed out: not finished within " +
                       std::to_string(whole.count()) + " ms");
  }
  if (result != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw NetworkError(message);
  }
  if (status != 200) throw RuntimeError("Update server returned HTTP " + std::to_string(status));
  return std::move(transfer.body);
}

}  // namespace

// ---- Public operations ----------------------------------------------------

std::vector<std::string> version_tuple(std::string_view value) {
  std::string text = trim(value);
  std::vector<std::string> numbers;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::optional<std::string> number =
        version_piece(std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!number) throw ValueError("Invalid numeric version: '" + std::string(value) + "'");
    numbers.push_back(std::move(*number));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  std::vector<std::string> a = version_tuple(candidate);
  std::vector<std::string> b = version_tuple(current);
  std::size_t length = std::max(a.size(), b.size());
  a.resize(length, "0");
  b.resize(length, "0");
  for (std::size_t i = 0; i < length; ++i) {
    int order = compare_numbers(a[i], b[i]);
    if (order != 0) return order > 0;
  }
  return false;
}

std::string url_with_installation_id(std::string_view url, std::string_view identifier) {
  std::string_view rest = url;
  std::string_view fragment;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  std::string base(rest);
  // The scheme is written in lower case.
  if (std::size_t colon = base.find(':'); colon != std::string::npos && colon > 0) {
    bool scheme = std::all_of(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    if (scheme) {
      std::string lower = ascii_lower(std::string_view(base).substr(0, colon));
      base.replace(0, colon, lower);
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string name = form_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      if (name != QUERY_PARAMETER) pairs.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  pairs.emplace_back(QUERY_PARAMETER, std::string(identifier));
  std::string out = base + "?";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += form_encode(pairs[i].first) + "=" + form_encode(pairs[i].second);
  }
  if (!fragment.empty()) out += "#" + std::string(fragment);
  return out;
}

nlohmann::ordered_json request_manifest(const std::string& url, const std::string& identifier,
                                        double timeout_seconds,
                                        const std::optional<fs::path>& ca_file,
                                        double deadline_seconds) {
  if (!starts_with_ascii_ci(url, "https://")) throw ValueError("Update manifests must use HTTPS");
  std::string host = address_host(url);
  if (reserved_host(host)) throw NetworkError("Could not resolve host: " + host);
  return parse_manifest(fetch_body(url_with_installation_id(url, identifier), timeout_seconds,
                                   ca_file, deadline_seconds));
}

nlohmann::ordered_json parse_manifest(std::string_view body) {
  if (body.empty() || body.size() > MANIFEST_SIZE_LIMIT) throw ValueError("Update manifest is empty or too large");
  if (!is_valid_utf8(body)) throw ValueError("Update manifest is not valid UTF-8");
  std::optional<nlohmann::ordered_json> parsed = parse_json_document(body);
  if (!parsed) throw ValueError("Update manifest is not valid JSON");
  nlohmann::ordered_json& manifest = *parsed;
  auto version = manifest.is_object() ? manifest.find("currentVersion") : manifest.end();
  if (version == manifest.end() || !version->is_string()) {
    throw ValueError("Update manifest does not contain currentVersion");
  }
  version_tuple(version->get_ref<const std::string&>());
  return manifest;
}

fs::path default_state_path(std::optional<fs::path> local_app_data) {
  return vendor_dir(VendorFallback::home, local_app_data) / "update-state.json";
}

StoredUpdateState parse_state_text(std::string_view text) {
  if (!is_valid_utf8(text)) return StoredUpdateState::object();
  std::optional<StoredUpdateState> state = parse_json_document(text);
  return state && state->is_object() ? std::move(*state) : StoredUpdateState::object();
}

StoredUpdateState read_state(const fs::path& path) {
  std::string text;
  try {
    text = read_file(path, MAX_STATE_BYTES);
  } catch (const std::exception&) {  // missing, no access, not a regular file, too large
    return StoredUpdateState::object();
  }
  return parse_state_text(text);
}

void write_state(const fs::path& path, const StoredUpdateState& state) {
  create_private_directories(path.parent_path());
  std::string text = dump_json(state, LINE_END);
  text += LINE_END;
  write_file_atomic(path, text);
}

std::string error_kind_name(const std::exception& error) {
  if (dynamic_cast<const NetworkError*>(&error)) return "NetworkError";
  if (dynamic_cast<const OsError*>(&error)) return "OsError";
  if (dynamic_cast<const ValueError*>(&error)) return "ValueError";
  if (dynamic_cast<const RuntimeError*>(&error)) return "RuntimeError";
  if (dynamic_cast<const DatabaseError*>(&error)) return "DatabaseError";
  if (dynamic_cast<const fs::filesystem_error*>(&error)) return "OsError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
  return "Error";
}

std::string_view update_state_name(UpdateState state) {
  switch (state) {
    case UpdateState::CURRENT: return "current";
    case UpdateState::UPDATE_AVAILABLE: return "update-available";
    case UpdateState::BLOCKED: return "blocked";
    case UpdateState::UNAVAILABLE: return "unavailable";
  }
  return "unavailable";
}

UpdateStatus evaluate_state(const StoredUpdateState& state, std::string_view current_version, Instant now) {
  std::string latest = text_of(state, "newerVersion");
  std::string detected = text_of(state, "newerDetectedUtc");
  if (latest.empty() || detected.empty() || !is_newer(latest, current_version)) return status_named(UpdateState::CURRENT);
  // The calendar date in the text's own offset.
  std::optional<IsoDateTime> detected_time = parse_iso_datetime(detected);
  if (!detected_time) throw ValueError("Invalid isoformat string: '" + detected + "'");
  long long grace = whole_days(member(state, "graceDays"), DaysRule::STORED);
  long long elapsed = std::max<long long>(
      0, (std::chrono::floor<std::chrono::days>(now) - detected_time->date).count());
  bool blocked = elapsed >= grace;
  UpdateStatus status = status_named(blocked ? UpdateState::BLOCKED : UpdateState::UPDATE_AVAILABLE);
  status.latest_version = latest;
  status.days_remaining = blocked ? 0 : grace - elapsed;
  status.download_url = download_url_of(state, "downloadUrl");
  return status;
}

UpdateStatus check_for_update(std::string_view current_version, const std::string& identifier,
                              std::optional<fs::path> state_path, std::optional<Instant> now, ManifestFetch fetch) {
  Instant moment = now ? *now : now_utc();
  std::string today = utc_date_text(moment);
  fs::path path = state_path ? *state_path : default_state_path();
  if (!fetch) {
    fetch = [](const std::string& url, const std::string& token, double timeout) {
      return request_manifest(url, token, timeout);
    };
  }
  StoredUpdateState state = read_state(path);
  try {
    evaluate_state(state, current_version, moment);
  } catch (const ValueError&) {
    // A state that cannot be interpreted counts as unreadable, like a missing
    // file: a request is made and the file replaced, instead of every run
    // failing until the stored day has passed.
    state = StoredUpdateState::object();
  }
  auto last_check = state.find("lastSuccessfulCheckDate");
  if (last_check != state.end() && last_check->is_string() && last_check->get<std::string>() == today) {
    return evaluate_state(state, current_version, moment);
  }
  try {
    nlohmann::ordered_json manifest = fetch(std::string(VERSIONS_URL), identifier, REQUEST_TIMEOUT_SECONDS);
    if (!manifest.is_object() || !manifest.contains("currentVersion") || !manifest["currentVersion"].is_string()) {
      throw ValueError("Update manifest does not contain currentVersion");
    }
    std::string latest = manifest["currentVersion"].get<std::string>();
    state["lastSuccessfulCheckDate"] = today;
    state["lastSuccessfulCheckUtc"] = utc_micros_text(moment);
    if (is_newer(latest, current_version)) {
      auto stored = state.find("newerVersion");
      bool same = stored != state.end() && stored->is_string() && stored->get<std::string>() == latest;
      if (!same || text_of(state, "newerDetectedUtc").empty())
        state["newerDetectedUtc"] = utc_micros_text(moment);
      state["newerVersion"] = latest;
      state["graceDays"] = whole_days(member(manifest, "requiredAfterDays"), DaysRule::MANIFEST);
      state["downloadUrl"] = download_url_of(manifest, "downloadUrl");
    } else {
      for (const char* key : {"newerVersion", "newerDetectedUtc", "graceDays", "downloadUrl"}) state.erase(key);
    }
    state.erase("lastError");
    write_state(path, state);
    return evaluate_state(state, current_version, moment);
  } catch (const std::exception& error) {
    std::string message = error.what();
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
      message = os_error(fs_error->code(), fs_error->path1()).what();
    }
    std::string last_error = error_kind_name(error) + ": " + message;
    state["lastError"] = last_error;
    state["lastAttemptUtc"] = utc_micros_text(moment);
    write_state(path, state);
    UpdateStatus status = evaluate_state(state, current_version, moment);
    if (status.state == UpdateState::CURRENT) status = status_named(UpdateState::UNAVAILABLE);
    status.error = last_error;
    return status;
  }
}

ExitStatus command_update_gate() {
  std::string identifier = ensure_installation_identity();
  std::string token = installation_token(identifier);
  UpdateStatus status = check_for_update(config::PROGRAM_VERSION, token);
  std::string line;
  if (status.state == UpdateState::BLOCKED) {
    line = "Tabfinch " + status.latest_version + " is required: " + status.download_url;
  } else if (status.state == UpdateState::UPDATE_AVAILABLE) {
    line = "Tabfinch " + status.latest_version + " is available; mandatory in " +
           std::to_string(status.days_remaining.value_or(0)) + " days: " + status.download_url;
  }
  if (!line.empty()) {
    line = visible_controls(line);  // a stored version may carry white-space controls around it
    line += LINE_END;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return status.blocked() ? ExitStatus::UPDATE_BLOCKED : ExitStatus::SUCCESS;
}

}  // namespace tabfinch
