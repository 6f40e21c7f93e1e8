#pragma once
// Handing addresses to a running browser as new tabs: which addresses a
// command line can carry, and opening them in batches that fit on one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "model/models.h"

namespace tabfinch {

inline constexpr const char* NEW_TAB_ARGUMENT = "--new-tab";
inline constexpr std::size_t MAX_BATCH_CHARACTERS = 20000;
inline constexpr std::size_t BATCH_CHARACTERS_PER_ADDRESS = 3;
// The longest address handed to Chrome, in UTF-16 units after quoting: a
// command line holds 32767, and the program path and switch need the rest.
inline constexpr std::size_t MAX_ADDRESS_UNITS = 32000;

// Why an address cannot travel on a command line, if it cannot.
enum class AddressFault {
  NONE,
  NUL_CHARACTER,  // a command line ends its arguments there
  TOO_LONG,       // more than MAX_ADDRESS_UNITS after quoting
};
AddressFault tab_address_fault(const std::string& url);
// ValueError unless every address can travel on a command line (no NUL
// character, at most MAX_ADDRESS_UNITS), so that nothing is opened or closed
// for a list that would fail halfway.
void check_tab_addresses(const std::vector<std::string>& urls);
// ValueError when an address would be read as a switch by a browser with
// no end of switches: one that begins with "-" or "/" after white space.
// Records never hold such an address (their addresses begin with their
// scheme); this keeps it so whatever the caller hands over.
void check_plain_addresses(const std::vector<std::string>& urls);
// Opens `urls` as new tabs of the running Chrome, in batches of at most
// MAX_BATCH_CHARACTERS UTF-16 units after quoting; every address is checked
// before the first batch starts.
void open_tabs(const std::vector<std::string>& urls,
               const std::optional<std::string>& executable = std::nullopt);
// The same for any browser of the table, by its own executable (found by
// find_browser_executable unless given). Chrome gets NEW_TAB_ARGUMENT before
// the addresses; the others open plain address arguments as tabs and get
// the switch terminator "--" instead, so that no address is read as a switch.
void open_browser_tabs(BrowserId browser, const std::vector<std::string>& urls,
                       const std::optional<std::string>& executable = std::nullopt);
// The argument that precedes the addresses on `browser`'s command line.
std::string_view tab_arguments_switch(BrowserId browser);

}  // namespace tabfinch
