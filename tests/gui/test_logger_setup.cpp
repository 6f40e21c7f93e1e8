// The tab logger set-up box tells when the archive's size limit has removed
// snapshots, and says nothing about it otherwise.
#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "archive/tab_archive.h"
#include "gui_test_base.h"

namespace tabfinch::test {
namespace {

class LoggerSetupTest : public GuiTest {
 protected:
  void SetUp() override { write_settings(R"({"language": "en"})"); }
};

TEST_F(LoggerSetupTest, TheBoxSaysSinceWhenTheSizeLimitRemovesSnapshots) {
  // The archive where the window looks for it (LOCALAPPDATA is the test's own).
  ScopedEnv no_override("TABFINCH_ARCHIVE_PATH", std::nullopt);
  std::filesystem::path archive = temp_ / "local" / "Tabfinch" / "tab_archive.sqlite";
  nlohmann::json message = {{"profileId", "p"},
                            {"eventId", "e"},
                            {"tabs", nlohmann::json::array({{{"url", "https://a.example/"}}})}};
  record_snapshot(message, archive);
  open_window();
  const std::string note = "size limit";
  window_->open_logger_setup();
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].text.find(note), std::string::npos);
  {
    SQLite::Database db(archive.string(), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO metadata(key,value) "
        "VALUES('size_limit_since','2026-02-01T08:00:00.000+00:00'),"
        "('size_limit_through','2025-12-24T18:30:00.000+00:00')");
  }
  dialogs_->shown.clear();
  window_->open_logger_setup();
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  const std::string& text = dialogs_->shown[0].text;
  EXPECT_NE(
      text.find(
          "\n\nThe tab archive has reached its size limit: since 2026-02-01, Tabfinch has been "
          "removing its oldest snapshots, most recently those up to 2025-12-24."),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace tabfinch::test
