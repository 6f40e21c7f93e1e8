#pragma once
// A small, read-only, tolerant reader of LevelDB's two file formats: write-ahead
// logs ("*.log") and sorted tables ("*.ldb"), including raw Snappy blocks.
//
// The caller reads a file whole and hands its bytes in. Producers call their
// sink once per result, in file order, as soon as the result is found; a fault
// ends the smallest unit holding it (record, batch, block or the rest of the
// file) and never leaves these functions, so everything handed out before the
// fault stays with the caller. Views given to a sink are valid only during that
// call: copy what must be kept. Checksums are not verified and sequence numbers
// are ignored; every version of a key and every deletion is produced.
//
// The building blocks in leveldb_reader_internal.h throw ValueError with a
// fixed text.
#include <cstdint>
#include <functional>
#include <string_view>

namespace tabfinch {

using RecordSink = std::function<void(std::string_view record)>;
using BatchEntrySink =
    std::function<void(std::uint8_t kind, std::string_view key, std::string_view value)>;
using PairSink = std::function<void(std::string_view key, std::string_view value)>;

// The logical records (joined fragments) of a log file.
void logical_records(std::string_view data, const RecordSink& sink);
// (kind, key, value) of each entry of one write batch; kinds other than 1
// (a stored value) come with an empty value.
void write_batch_entries(std::string_view record, const BatchEntrySink& sink);

// (key, value) of every entry of every data block of a table file, keys
// without their 8-byte sequence/type suffix.
void table_entries(std::string_view data, const PairSink& sink);
}  // namespace tabfinch
