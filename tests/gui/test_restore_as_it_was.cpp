// "Restore tabs" in the window: the chosen pages back window by window
// through the real restore (the browsers' starts recorded), the question
// naming tabs, windows and profiles, and the closing message saying what
// was left out or not restored; "Restore into one window" keeps the other
// flow, and saying No there is answered.
#include "gui_test_base.h"

namespace tabfinch::test {
namespace {

using Icon = Dialogs::Icon;

// The address doubles as the title. Records that share a window string are restored together, in
// the order of their index and not in the order of the scan.
TabRecord in_window(const std::string& url, int minutes_ago, const std::string& profile,
                    const std::string& window, int index, bool pinned = false,
                    std::optional<TabGroup> group = std::nullopt) {
  return make_record(url, url, minutes_ago, profile)
      .with_window_place(WindowPlace{window, index, pinned, std::move(group)});
}

class RestoreAsItWasTest : public GuiTest {
 protected:
  // Hands out a copy made while the mutex is held, so a comparison can read it after the lock is
  // gone even if another start is being recorded.
  std::vector<std::vector<std::string>> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return restore_starts_;
  }
};

TEST_F(RestoreAsItWasTest, TheButtonRestoresWindowByWindowAndSaysWhatWasNotRestored) {
  const TabGroup work{"g", "Work", "green", false};
  struct Case {
    std::string name;
    std::string language;
    std::set<std::string> missing;
    std::string question;
    std::string done;
  } cases[] = {
      {"English",
       "en",
       {},
       "Restore 4 tabs in 3 windows of 2 profiles? Nothing that is open now is closed.",
       "4 tabs were restored in 3 new windows.\n\n1 tabs were left out because they are open "
       "already.\n\nNot restored: 1 pins and 1 tab groups. A browser's command line cannot pin "
       "tabs or make groups, and the Tabfinch extension is not enabled in that profile; the tabs "
       "themselves were opened."},
      {"German, a profile removed since",
       "de",
       {"Work"},
       "4 Tabs in 3 Fenstern aus 2 Profilen wiederherstellen? Nichts, was jetzt geöffnet ist, "
       "wird geschlossen.",
       "4 Tabs wurden in 3 neuen Fenstern wiederhergestellt.\n\n1 Tabs wurden ausgelassen, weil "
       "sie bereits geöffnet sind.\n\nDas Profil Edge:Work gibt es nicht mehr; seine Tabs wurden "
       "im Standardprofil des Browsers geöffnet.\n\nNicht wiederhergestellt: 1 Anheftungen und 1 "
       "Tabgruppen. Über die Befehlszeile kann ein Browser keine Tabs anheften und keine Gruppen "
       "bilden, und die Tabfinch-Erweiterung ist in diesem Profil nicht aktiviert; die Tabs selbst "
       "wurden geöffnet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(R"({"language": ")" + c.language + R"("})");
    // The numbers in the texts come from here. The page that is open already is left out, so 4 of
    // 5 remain. The two pages of s:1 share a window, the page without a place gets one of its own
    // and e:1 is the third. One page is pinned and one is in a group, hence 1 pin and 1 group not
    // restored.
    scan_result_ = {in_window("https://a.example/2", 1, "Default", "s:1", 1, false, work),
                    in_window("https://a.example/1", 2, "Default", "s:1", 0, true),
                    make_record("https://open.example/", "Open", 3, "Default", true),
                    make_record("https://h.example/", "H", 4),
                    in_window("https://e.example/", 5, "Edge:Work", "e:1", 0)};
    missing_profiles_ = c.missing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      restore_starts_.clear();
    }
    window_.reset();
    open_window();
    dialogs_->default_answer = true;
    dialogs_->shown.clear();
    QTest::mouseClick(window_->apply_button(), Qt::LeftButton);
    // The closing message may come after the click has returned, so the test waits for the second
    // dialog. The assertion also guards the two indexes used below.
    ASSERT_TRUE(wait_until([&] { return dialogs_->shown.size() == 2; }));
    EXPECT_EQ(dialogs_->shown[0].icon, Icon::kQuestion);
    EXPECT_EQ(dialogs_->shown[0].title, window_->t("confirm_title"));
    EXPECT_EQ(dialogs_->shown[0].text, c.question);
    EXPECT_EQ(dialogs_->shown[1].icon, Icon::kInformation);
    EXPECT_EQ(dialogs_->shown[1].text, c.done);
    // With the profile gone its page is opened in the default profile, while the question above
    // still speaks of 2 profiles.
    const std::string edge_profile = c.missing.empty() ? "Work" : "Default";
    // The first start lists a.example/1 before a.example/2 although the scan returns them the
    // other way round: index 0 goes before index 1.
    EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{
                            {"/opt/Chrome", "--profile-directory=Default", "--new-window", "--",
                             "https://a.example/1", "https://a.example/2"},
                            {"/opt/Chrome", "--profile-directory=Default", "--new-window", "--",
                             "https://h.example/"},
                            {"/opt/Edge", "--profile-directory=" + edge_profile, "--new-window",
                             "--", "https://e.example/"}}));
    // Nothing was closed or handed over the other way.
    EXPECT_TRUE(handed_to_browser_.empty());
    // The restore leaves the choice as it was, the page that was open already included.
    EXPECT_EQ(window_->selected_records().size(), 5u);
  }
}

TEST_F(RestoreAsItWasTest, SayingNoOpensNothingAndEverythingOpenAlreadyIsSaid) {
  write_settings(R"({"language": "en"})");
  scan_result_ = {make_record("https://a.example/", "A", 1)};
  open_window();
  dialogs_->default_answer = false;
  dialogs_->shown.clear();
  QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].text,
            "Restore 1 tabs in 1 windows of 1 profiles? Nothing that is open now is closed.");
  // A restore begun in spite of the answer might record its start a little later, so events run
  // for 50 ms before the list is checked for being empty.
  QTest::qWait(50);
  EXPECT_TRUE(starts().empty());

  // The one record left is open already, so there is nothing to ask: the single dialog is the
  // message itself.
  rescan({make_record("https://open.example/", "Open", 2, "Default", true)});
  dialogs_->shown.clear();
  trigger("apply");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].text, "All selected tabs are already open in Chrome.");
  EXPECT_TRUE(starts().empty());
}

TEST_F(RestoreAsItWasTest, IntoOneWindowStaysAndNoToClosingIsAnswered) {
  write_settings(R"({"language": "en"})");
  scan_result_ = {make_record("https://a.example/", "A", 1)};
  // The second question needs more than one browser window, so the operations are changed first
  // and the window is built here by hand instead of through open_window.
  GuiOperations ops = fake_operations();
  ops.browser_windows = [] {
    return std::vector<BrowserWindow>{BrowserWindow{1, 1, "Small", 1},
                                      BrowserWindow{2, 1, "Big", 9}};
  };
  auto dialogs = std::make_unique<FakeDialogs>();
  // Used up in order: yes to restoring, no to the question about the several windows. The third
  // dialog is the message that follows this no.
  dialogs->answers = {true, false};
  // The plain pointer has to be taken before the move. Afterwards the window owns the dialogs, and
  // dialogs_ is valid as long as they live.
  dialogs_ = dialogs.get();
  window_ = std::make_unique<TabfinchApp>(ops, std::move(dialogs));
  window_->show();
  ASSERT_TRUE(wait_until([&] { return window_->records().size() == 1 && !loading(); }));
  trigger("restore_into_one");
  ASSERT_EQ(dialogs_->shown.size(), 3u);
  EXPECT_EQ(dialogs_->shown[0].text,
            "Do you really want to restore the 1 selected tabs to the running Chrome session now?");
  EXPECT_EQ(dialogs_->shown[1].title, "Multiple Chrome windows");
  EXPECT_EQ(dialogs_->shown[2].text, "Nothing was opened.");
  EXPECT_TRUE(handed_to_browser_.empty());
  EXPECT_TRUE(starts().empty());
}

}  // namespace
}  // namespace tabfinch::test
