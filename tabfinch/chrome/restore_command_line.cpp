/*
 * Turns one window's addresses into argument lists, one per batch, and starts them in order.
 */
#include "chrome/restore_command_line.h"

#include "chrome/processes.h"
#include "chrome/chrome_windows_internal.h"

namespace tabfinch {

std::vector<std::vector<std::string>> window_command_lines(const std::string& program,
                                                           const Browser& browser,
                                                           const std::string& folder,
                                                           const std::vector<std::string>& urls) {
  std::vector<std::vector<std::string>> lines;
  if (urls.empty()) return lines;
  // Without a marker that ends the switches, an address could be read as one, so this check comes
  // before any line is built.
  if (browser.end_of_switches.empty()) check_plain_addresses(urls);
  for (const std::vector<std::string>& batch : tab_batches(urls)) {
    std::vector<std::string> argv{program};
    if (!browser.profile_switch.empty() && !folder.empty()) {
      if (browser.profile_switch_apart) {
        argv.emplace_back(browser.profile_switch);
        argv.push_back(folder);
      } else {
        argv.push_back(std::string(browser.profile_switch) + "=" + folder);
      }
    }
    // `lines` is empty only for the first batch: of three batches, only the first line gets the
    // switch.
    if (lines.empty() && !browser.new_window_switch.empty()) {
      argv.emplace_back(browser.new_window_switch);
    }
    // Must stay after the switches and directly before the addresses.
    if (!browser.end_of_switches.empty()) argv.emplace_back(browser.end_of_switches);
    argv.insert(argv.end(), batch.begin(), batch.end());
    lines.push_back(std::move(argv));
  }
  return lines;
}

void open_window_by_command_line(const std::string& program, const Browser& browser,
                                 const std::string& folder, const std::vector<std::string>& urls) {
  // The full list is built before the first start, so a refused address throws with nothing
  // started; a failed start leaves earlier ones started.
  for (const std::vector<std::string>& argv :
       window_command_lines(program, browser, folder, urls)) {
    start_process(argv);
  }
}

}  // namespace tabfinch
