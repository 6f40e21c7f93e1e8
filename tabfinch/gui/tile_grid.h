#pragma once
// The content area: a scrollable surface holding one page of tiles, each a
// title bar above a w x h frame with the preview picture and the visit time.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QSize>

#include "model/models.h"

class QGridLayout;
class QLabel;
class QTimer;

namespace tabfinch {

inline constexpr int PAGE_SIZE = 40;

struct TileSize {
  std::string_view name;
  int width;
  int height;
};
inline constexpr TileSize TILE_SIZES[] = {
    {"small", 210, 128}, {"medium", 270, 154}, {"large", 340, 184}};

// A title as a tile shows it on one line: each character that would start a
// new line (line and paragraph separators, vertical tab and the rest) is a space.
QString one_line_title(const std::string& title);

// The tile frame's size for a size name; any other name counts as "medium".
QSize tile_size(std::string_view name);

// Columns of tiles in a content area `area_width` pixels wide.
int tile_columns(int area_width, int tile_width);

// The bold title font (11 down to 3 points) whose one-line width of `text`
// is at most `width`; 3 points when none fits.
QFont fitted_title_font(const QString& text, int width);

// Numbers the windows that records stood in from 1, in the order in which
// the records first name them (the scan's records, newest first: window 1
// holds the newest tab, whatever the view shows).
class WindowNumbers {
 public:
  WindowNumbers() = default;
  explicit WindowNumbers(const std::vector<TabRecord>& records);
  // 0 for a window that the records do not name.
  int of(const std::string& window) const;

 private:
  std::unordered_map<std::string, int> numbers_;
};

// Texts a tile shows in the window's language.
struct TileTexts {
  QString selected;  // "Selected"
  QString excluded;  // "Not selected"
  // The line naming a record's browser and profile, empty for none.
  std::function<QString(const std::string& profile_key)> source;
  // Where the tab stood: "Window {window}, tab {tab}", the same for a pinned
  // tab, "Group: {title}" and the line for a group without a title.
  QString window;
  QString window_pinned;
  QString group;
  QString group_untitled;
  // The number of a window key; none or 0: no window line.
  std::function<int(const std::string& window)> window_number;
};

// The tooltip lines naming a tile's window, its place and its group; empty
// for a record without a window place.
QString tile_place_text(const TabRecord& record, const TileTexts& texts);

// The room that a record's group chip takes on its title bar (its width and
// the gap after it), 0 for a record in no group.
int group_chip_room(const TabRecord& record, int tile_width);

// What a tile reports to the window.
struct TileHandlers {
  std::function<void(const std::string& record_key)> toggle;
  std::function<void(const QPoint& global_position, const TabRecord& record)> menu;
  std::function<void(int direction)> page;  // -1 previous, +1 next
  std::function<void()> resized;            // the content area changed size
};

class TileGrid;
class ToolTip;

// One cell: title bar, tile frame, inner area, preview picture, time badge.
class TileCell : public QFrame {
  Q_OBJECT

 public:
  TileCell(TileGrid* grid, const TabRecord& record, int index, QSize tile, bool chosen,
           const QFont& title_font, const QImage& picture, const TileTexts& texts);
  // A cell that shows no record yet.
  TileCell(TileGrid* grid, QSize tile);

  // Shows a record in this cell, in place of the one shown.
  void show_record(const TabRecord& record, int index, bool chosen, const QFont& title_font,
                   const QImage& picture, const TileTexts& texts);

  // The record shown; only for a cell that shows one.
  const TabRecord& record() const { return *record_; }
  int index() const { return index_; }
  bool chosen() const { return chosen_; }
  QLabel* title_label() const { return title_; }
  QLabel* picture_label() const { return picture_; }
  QLabel* time_label() const { return badge_; }
  // The chip of the record's tab group; hidden for a record in none.
  QLabel* group_chip() const { return group_chip_; }
  QFrame* tile_frame() const { return frame_; }
  QWidget* inner_area() const { return inner_; }
  QSize tile() const { return tile_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply_colours(bool chosen);

  TileGrid* grid_;
  QSize tile_;
  std::optional<TabRecord> record_;
  int index_ = 0;
  bool chosen_ = true;
  QLabel* title_ = nullptr;
  QFrame* frame_ = nullptr;
  QWidget* inner_ = nullptr;
  QLabel* picture_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* group_chip_ = nullptr;
  std::vector<ToolTip*> tips_;  // one per part, all with the same text
};

// The scrollable content area (`canvas`) and its tile area.
class TileGrid : public QScrollArea {
  Q_OBJECT

 public:
  explicit TileGrid(TileHandlers handlers, QWidget* parent = nullptr);

  QWidget* tile_area() const { return tile_area_; }
  const std::vector<QPointer<TileCell>>& cells() const { return cells_; }
  int columns() const { return columns_; }

  // Shows `page` in the tiles; `pictures` holds each tile's start picture.
  // The cells on the page show the new records in place while the tile size
  // and the columns stay, so a click or a new result builds no widgets;
  // `fresh_cells` builds every cell anew. Keeps the keyboard focus on the
  // same place of the page.
  void show_page(const std::vector<TabRecord>& page,
                 const std::function<bool(const std::string& key)>& is_chosen, QSize tile,
                 const std::vector<QImage>& pictures, const TileTexts& texts,
                 bool fresh_cells = false);
  // Puts a finished capture into every tile of that canonical URL; returns the
  // pictures made.
  std::vector<QImage> show_capture(const std::string& canonical_url,
                                   const std::filesystem::path& path);
  // Whether a tile of that canonical URL is on the page.
  bool shows(const std::string& canonical_url) const;

  // Builds cells ahead, a few per turn of the event loop, until a whole page
  // of `tile` cells is there: a page shown later takes them instead of
  // building its widgets in one go. Also after every page shown.
  void prepare_cells(QSize tile);
  std::size_t spare_cells() const { return spare_.size(); }

  void scroll_units(int units);
  void scroll_to_top();
  void move_focus(int from_index, int step_columns, int step);
  // Gives the keyboard focus to the tile at `index` of the page.
  void focus_tile(int index);
  // The tile that the focus comes back to when Tab reaches the grid.
  void set_current(int index) { current_ = index; }
  const TileHandlers& handlers() const { return handlers_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct PreviewSpot {
    QPointer<QLabel> label;
    int width;
    int height;
    bool chosen;
  };

  void clear_cells();
  void build_spare_cells();
  TileCell* take_spare_cell(QSize tile);

  TileHandlers handlers_;
  QWidget* tile_area_;
  QGridLayout* layout_;
  std::vector<QPointer<TileCell>> cells_;
  std::vector<QPointer<TileCell>> spare_;  // hidden, outside the layout, of spare_tile_
  QSize spare_tile_;
  QTimer* spare_job_ = nullptr;
  std::map<std::string, std::vector<PreviewSpot>> preview_labels_;
  int columns_ = 1;
  int used_columns_ = 0;
  int current_ = 0;
};

}  // namespace tabfinch
