#include "archive/native_host_internal.h"

#include <iostream>
#include <optional>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"
#include "archive/restore_plan.h"
#include "archive/tab_archive.h"

namespace tabfinch {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

ordered_json error_reply(std::string_view message) {
  ordered_json reply;
  reply["status"] = "error";
  reply["error"] = std::string(first_code_points(sanitize_utf8(message), MAX_ERROR_CHARS));
  return reply;
}

json parse_bounded(std::string_view text) {
  try {
    return parse_json_bounded(text, MAX_MESSAGE_DEPTH);
  } catch (const JsonTooDeep&) {
    throw ValueError("message is nested too deeply");
  } catch (const json::exception& error) {
    throw ValueError(std::string("invalid JSON: ") + error.what());
  }
}

std::uint32_t read_le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool write_message(std::ostream& out, const ordered_json& message) {
  std::string body = dump_json_compact(message);
  auto size = static_cast<std::uint32_t>(body.size());
  const char header[4] = {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
                          static_cast<char>(size >> 16 & 0xFF), static_cast<char>(size >> 24 & 0xFF)};
  out.write(header, 4);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.flush();
  return static_cast<bool>(out);
}

ordered_json handle_message(std::string_view body, const SnapshotStore& store,
                            const std::filesystem::path& plan_folder) {
  try {
    if (!is_valid_utf8(body)) throw ValueError("message is not valid UTF-8");
    json message = parse_bounded(body);
    if (!message.is_object()) throw ValueError("message must be an object");
    // The extension's restore page asks for its plan and reports on it.
    if (std::optional<ordered_json> reply = restore_message_reply(
            message, plan_folder.empty() ? restore_plan_dir() : plan_folder)) {
      return *reply;
    }
    return store ? store(message) : record_snapshot(message);
  } catch (const std::exception& error) {
    return error_reply(error.what());
  }
}

}  // namespace

int run_host_loop(std::istream& in, std::ostream& out, const SnapshotStore& store,
                  const std::filesystem::path& plan_folder) {
  std::string body;
  for (;;) {
    unsigned char header[4];
    in.read(reinterpret_cast<char*>(header), 4);
    std::streamsize got = in.gcount();
    if (got == 0) return HOST_END_OF_INPUT;
    if (got < 4) return HOST_TRUNCATED_LENGTH;
    std::uint32_t length = read_le32(header);
    // Checked before anything is allocated for the body.
    if (length == 0 || length > MAX_MESSAGE_BYTES) {
      write_message(out, error_reply("invalid message size"));
      return HOST_INVALID_SIZE;
    }
    body.resize(length);
    in.read(body.data(), length);
    if (in.gcount() < static_cast<std::streamsize>(length)) return HOST_TRUNCATED_BODY;
    if (!write_message(out, handle_message(body, store, plan_folder))) return HOST_OUTPUT_CLOSED;
  }
}

int run_native_host() {
#ifdef _WIN32
  // Raw bytes both ways: a CR LF in the framing must not be translated.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A browser that has gone away shows up as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef __GLIBC__
  // Each message opens a connection whose page cache is freed again on close;
  // handing that memory back to the system every time and faulting it in again
  // cost more than storing the snapshot.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  ArchiveAnchor anchor;
  SnapshotStore store = [&anchor](const json& message) {
    std::filesystem::path path = archive_path();
    nlohmann::ordered_json reply = record_snapshot(message, path);
    anchor.attach(path);
    return reply;
  };
  return run_host_loop(std::cin, std::cout, store);
}

}  // namespace tabfinch
