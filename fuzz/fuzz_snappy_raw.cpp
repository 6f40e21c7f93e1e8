// Raw Snappy decoding of arbitrary bytes: either the decoded bytes of exactly
// the announced size, or a ValueError; never a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sources/leveldb_reader_internal.h"
#include "support/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    std::string out = tabfinch::snappy_raw(input);
    if (out.size() != tabfinch::read_varint(input, 0).value) std::abort();
    // Decoding into a buffer that held something else gives the same bytes.
    std::string reused(100000, '\x5a');
    tabfinch::snappy_raw(input, reused);
    if (reused != out) std::abort();
  } catch (const tabfinch::ValueError&) {
  }
  return 0;
}
