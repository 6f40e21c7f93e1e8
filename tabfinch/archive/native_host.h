#pragma once
// The native messaging host that the companion extension talks to. Framing in
// both directions: a 4-byte little-endian length, then that many bytes of UTF-8
// JSON. One reply per message, written and flushed before the next is read.
#include <cstddef>
#include <cstdint>

namespace tabfinch {

// The largest message body accepted, in bytes.
inline constexpr std::uint32_t MAX_MESSAGE_BYTES = 1048576;
// Longest failure text carried by an error reply, in characters.
inline constexpr std::size_t MAX_ERROR_CHARS = 300;
// Deepest JSON nesting accepted in a message; real snapshots use three levels.
inline constexpr std::size_t MAX_MESSAGE_DEPTH = 256;

// Exit codes of the host loop.
inline constexpr int HOST_END_OF_INPUT = 0;       // input ended at a message boundary
inline constexpr int HOST_TRUNCATED_LENGTH = 1;   // input ended inside the 4-byte length
inline constexpr int HOST_INVALID_SIZE = 2;       // length 0 or above MAX_MESSAGE_BYTES
inline constexpr int HOST_TRUNCATED_BODY = 3;     // input ended inside a message body
inline constexpr int HOST_OUTPUT_CLOSED = 4;      // a reply could not be written

// Runs the host loop on standard input and output; returns the exit status.
int run_native_host();

}  // namespace tabfinch
