/*
 * Writes the JSON record with the current day, creating the folders above it first because an
 * output stream does not create them.
 */
#include "testing/update_state.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace tabfinch::test {

void write_update_state_checked_today(const std::filesystem::path& local_app_data) {
  // Flooring the system clock to whole days gives the UTC date, whatever the local time zone.
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  std::filesystem::path folder = local_app_data / "Veskaro" / "Tabfinch";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "update-state.json", std::ios::binary)
      << "{\n  \"lastSuccessfulCheckDate\": \"" << date << "\"\n}\n";
}

}  // namespace tabfinch::test
