// Tiles of tabs whose window is known: the tooltip names the window, the
// tab's place and its group; a grouped tile shows the group's chip in the
// group's colour on its title bar.
#include <QLabel>

#include "gui/style.h"
#include "gui_test_base.h"

namespace tabfinch::test {
namespace {

TabRecord placed(const std::string& url, const std::string& title, int minutes_ago,
                 const std::string& window, int index, bool pinned,
                 std::optional<TabGroup> group = std::nullopt) {
  return make_record(url, title, minutes_ago)
      .with_window_place(WindowPlace{window, index, pinned, std::move(group)});
}

class TilePlacesTest : public GuiTest {
 protected:
  TabfinchApp& open_with(std::vector<TabRecord> records, const std::string& language = "en") {
    write_settings(R"({"language": ")" + language + R"("})");
    scan_result_ = std::move(records);
    return open_window();
  }

  static QStringList tip_lines(TileCell* cell) {
    auto* tip = cell->findChild<ToolTip*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_NE(tip, nullptr);
    return tip ? tip->text().split('\n') : QStringList();
  }

  const TabGroup work_{"0123456789ABCDEFFEDCBA9876543210", "Work", "cyan", false};
};

TEST_F(TilePlacesTest, TooltipNamesTheWindowThePlaceAndTheGroup) {
  open_with({placed("https://a.example/", "Alpha", 1, "s#window:7", 4, false, work_),
             placed("https://b.example/", "Beta", 2, "s#window:3", 0, true),
             placed("https://c.example/", "Gamma", 3, "s#window:7", 0, false,
                    TabGroup{"1", "", "red", false}),
             make_record("https://d.example/", "Delta", 4)});
  std::vector<TileCell*> shown = cells();
  ASSERT_EQ(shown.size(), 4u);
  // Windows are numbered from the newest tab's: window 7 is the first.
  struct Case {
    std::size_t tile;
    QStringList tail;  // the lines after the URL
  };
  const Case cases[] = {
      {0, {"Window 1, tab 5", "Group: Work", "Selected"}},
      {1, {"Window 2, tab 1 (pinned)", "Selected"}},
      {2, {"Window 1, tab 1", "Group without a name", "Selected"}},
      {3, {"Selected"}},
  };
  for (const Case& c : cases) {
    QStringList lines = tip_lines(shown[c.tile]);
    EXPECT_EQ(lines.mid(3), c.tail) << c.tile << ": " << lines.join(" | ").toStdString();
    EXPECT_EQ(lines.value(2).toStdString(), shown[c.tile]->record().url());
  }
  EXPECT_TRUE(shown[0]->accessibleDescription().endsWith("Window 1, tab 5\nGroup: Work"));
  // Every part of the tile, the chip included, explains the same.
  for (ToolTip* tip : shown[0]->findChildren<ToolTip*>())
    EXPECT_EQ(tip->text(), tip_lines(shown[0]).join('\n'));
}

TEST_F(TilePlacesTest, ASearchKeepsTheWindowsNumbers) {
  open_with({placed("https://a.example/", "Alpha", 1, "s#window:7", 0, false),
             placed("https://b.example/", "Beta", 2, "s#window:3", 1, false)});
  window_->set_search_text("Beta");
  std::vector<TileCell*> shown = cells();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(tip_lines(shown[0]).value(3), "Window 2, tab 2");
}

TEST_F(TilePlacesTest, GermanTexts) {
  open_with({placed("https://a.example/", "Alpha", 1, "w", 1, true, work_)}, "de");
  EXPECT_EQ(tip_lines(cells().at(0)).mid(3),
            (QStringList{"Fenster 1, Tab 2 (angeheftet)", "Gruppe: Work", "Ausgewählt"}));
}

TEST_F(TilePlacesTest, AGroupedTileShowsTheGroupsChipInItsColour) {
  const std::string long_title(200, 'x');
  open_with(
      {placed("https://a.example/", "Alpha", 1, "w", 0, false, work_),
       make_record("https://b.example/", "Beta", 2),
       placed("https://c.example/", long_title, 3, "w", 1, false,
              TabGroup{"2", "A very long group title indeed", "yellow", false}),
       placed("https://d.example/", "Delta", 4, "w", 2, false, TabGroup{"3", "", "mauve", false})});
  std::vector<TileCell*> shown = cells();
  ASSERT_EQ(shown.size(), 4u);

  QLabel* chip = shown[0]->group_chip();
  ASSERT_TRUE(chip->isVisible());
  EXPECT_EQ(chip->text(), "Work");
  EXPECT_EQ(chip->palette().color(QPalette::Window), QColor("#007b83"));
  EXPECT_EQ(chip->palette().color(QPalette::WindowText), QColor("#ffffff"));
  EXPECT_EQ(chip->parentWidget(), shown[0]->title_label());
  // The title follows the chip.
  EXPECT_GE(shown[0]->title_label()->contentsMargins().left(), chip->geometry().right() + 1);

  EXPECT_FALSE(shown[1]->group_chip()->isVisible());
  EXPECT_EQ(shown[1]->title_label()->contentsMargins().left(), 5);

  // A long group title is cut to a third of the bar; the page title keeps the rest.
  QLabel* long_chip = shown[2]->group_chip();
  EXPECT_LE(long_chip->width(), (270 - 10) / 3);
  EXPECT_TRUE(long_chip->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(long_chip->palette().color(QPalette::WindowText), QColor("#202124"));
  EXPECT_LE(QFontMetrics(shown[2]->title_label()->font())
                .horizontalAdvance(shown[2]->title_label()->text()),
            270 - 10 - (long_chip->width() + 4));

  // No title: a patch of the colour; an unknown colour shows grey.
  QLabel* patch = shown[3]->group_chip();
  EXPECT_TRUE(patch->isVisible());
  EXPECT_TRUE(patch->text().isEmpty());
  EXPECT_EQ(patch->palette().color(QPalette::Window), QColor("#5f6368"));

  // A click on the chip toggles the tile like any other part.
  ASSERT_TRUE(shown[0]->chosen());
  QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(2, 2));
  QTest::qWait(1);
  EXPECT_FALSE(cells().at(0)->chosen());
}

TEST(GroupColours, EveryBrowserColourHasItsOwn) {
  for (const char* name :
       {"grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"})
    EXPECT_STREQ(style::group_colour(name).name, name);
  EXPECT_STREQ(style::group_colour("").name, "grey");
}

}  // namespace
}  // namespace tabfinch::test
