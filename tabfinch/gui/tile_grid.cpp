#include "gui/tile_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/gui.h"
#include "gui/style.h"
#include "gui/tooltip.h"
#include "previews/previews.h"
#include "support/errors.h"
#include "support/time.h"

namespace tabfinch {

namespace {

constexpr int CELL_SIDE_SPACE = 5;
constexpr int CELL_TOP_SPACE = 11;
constexpr int CELL_BOTTOM_SPACE = 5;
constexpr int TITLE_GAP = 3;
constexpr int FRAME_BORDER = 2;
// Cells keep one size, w x (h + 27): the title bar takes what the tile frame
// and the gap leave, so frames line up across a row whatever the title font.
constexpr int CELL_EXTRA_HEIGHT = 27;
// Cells built ahead per turn of the event loop: a couple of milliseconds.
constexpr int SPARE_CELLS_PER_TURN = 2;

// A label with a 1 px solid border in its text colour, drawn at its very edge.
class BorderedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// The group chip: 3 px in from the title bar's border, 4 px of its colour
// left and right of its text, at most a third of the title bar.
constexpr int CHIP_INSET = 1 + 3;
constexpr int CHIP_PADDING = 4;
constexpr int CHIP_GAP = 4;
constexpr int CHIP_EMPTY_WIDTH = 10;  // a group without a title: a patch of its colour

int chip_max_width(int tile_width) { return (tile_width - 10) / 3; }

QString chip_text(const TabGroup& group, int tile_width) {
  QString title = one_line_title(group.title);
  if (title.isEmpty()) return title;
  return QFontMetrics(style::group_chip_font())
      .elidedText(title, Qt::ElideRight, chip_max_width(tile_width) - 2 * CHIP_PADDING);
}

int chip_width(const QString& text) {
  if (text.isEmpty()) return CHIP_EMPTY_WIDTH;
  return QFontMetrics(style::group_chip_font()).horizontalAdvance(text) + 2 * CHIP_PADDING;
}

const TabGroup* group_of(const TabRecord& record) {
  const WindowPlace* place = record.window_place();
  return place != nullptr && place->group ? &*place->group : nullptr;
}

}  // namespace

WindowNumbers::WindowNumbers(const std::vector<TabRecord>& records) {
  for (const TabRecord& record : records) {
    if (const WindowPlace* place = record.window_place())
      numbers_.try_emplace(place->window, static_cast<int>(numbers_.size()) + 1);
  }
}

int WindowNumbers::of(const std::string& window) const {
  auto it = numbers_.find(window);
  return it == numbers_.end() ? 0 : it->second;
}

QString tile_place_text(const TabRecord& record, const TileTexts& texts) {
  const WindowPlace* place = record.window_place();
  if (place == nullptr) return {};
  QStringList lines;
  int number = texts.window_number ? texts.window_number(place->window) : 0;
  if (number > 0) {
    QString line = place->pinned ? texts.window_pinned : texts.window;
    lines << line.replace("{window}", QString::number(number))
                 .replace("{tab}", QString::number(place->index + 1));
  }
  if (place->group) {
    QString title = one_line_title(place->group->title);
    lines << (title.isEmpty() ? texts.group_untitled
                              : QString(texts.group).replace("{title}", title));
  }
  return lines.join('\n');
}

int group_chip_room(const TabRecord& record, int tile_width) {
  const TabGroup* group = group_of(record);
  if (group == nullptr) return 0;
  return chip_width(chip_text(*group, tile_width)) + CHIP_GAP;
}

QString one_line_title(const std::string& title) {
  QString text = QString::fromStdString(title);
  // Every character that starts a new line in a label: LF, VT, FF, CR, NEL,
  // and the line and paragraph separators.
  for (QChar& c : text) {
    switch (c.unicode()) {
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        c = QChar(' ');
        break;
      default:
        break;
    }
  }
  return text;
}

QSize tile_size(std::string_view name) {
  for (const TileSize& size : TILE_SIZES) {
    if (size.name == name) return {size.width, size.height};
  }
  return {TILE_SIZES[1].width, TILE_SIZES[1].height};
}

int tile_columns(int area_width, int tile_width) {
  int available = std::max(area_width - 18, tile_width + 10);
  return std::max(1, available / (tile_width + 10));
}

QFont fitted_title_font(const QString& text, int width) {
  // The largest size from 11 pt down to 3 pt whose text fits. Widths grow
  // about in proportion to the size, so the search starts where the 11 pt
  // width points and measures a few sizes around it instead of all nine.
  QFont font = style::tile_title_font(11);
  auto fits = [&](int points) {
    font.setPointSize(points);
    return QFontMetrics(font).horizontalAdvance(text) <= width;
  };
  constexpr int LARGEST = 11;
  constexpr int SMALLEST = 3;
  font.setPointSize(LARGEST);
  int advance = QFontMetrics(font).horizontalAdvance(text);
  if (advance <= width) return font;
  int points = std::clamp(static_cast<int>(static_cast<double>(LARGEST) * width /
                                           std::max(advance, 1)),
                          SMALLEST, LARGEST - 1);
  if (fits(points)) {
    while (points + 1 < LARGEST && fits(points + 1)) ++points;
  } else {
    while (points > SMALLEST && !fits(points - 1)) --points;
    if (points > SMALLEST) --points;
  }
  font.setPointSize(points);
  return font;
}

// ------------------------------------------------------------------ TileCell

TileCell::TileCell(TileGrid* grid, const TabRecord& record, int index, QSize tile, bool chosen,
                   const QFont& title_font, const QImage& picture, const TileTexts& texts)
    : TileCell(grid, tile) {
  show_record(record, index, chosen, title_font, picture, texts);
}

TileCell::TileCell(TileGrid* grid, QSize tile)
    : QFrame(grid->tile_area()), grid_(grid), tile_(tile) {
  const int w = tile.width();
  const int h = tile.height();
  setObjectName("tile");
  set_colours(this, style::CONTENT_BACKGROUND);
  setCursor(Qt::PointingHandCursor);
  // Tab stops at the grid as a whole, which hands the focus to its current
  // tile; inside it the arrows move, as in a list view.
  setFocusPolicy(Qt::ClickFocus);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(CELL_SIDE_SPACE, CELL_TOP_SPACE, CELL_SIDE_SPACE, CELL_BOTTOM_SPACE);
  column->setSpacing(TITLE_GAP);
  column->setSizeConstraint(QLayout::SetFixedSize);

  // Title bar: 1 px border in the text colour, 4 px inside left and right,
  // 2 px above and below.
  title_ = new BorderedLabel(this);
  title_->setObjectName("tile_title");
  title_->setContentsMargins(1 + 4, 1 + 2, 1 + 4, 1 + 2);
  title_->setFixedSize(w, CELL_EXTRA_HEIGHT - TITLE_GAP);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title_->setTextFormat(Qt::PlainText);
  column->addWidget(title_, 0, Qt::AlignLeft);

  frame_ = new QFrame(this);
  frame_->setObjectName("tile_frame");
  frame_->setFixedSize(w, h);
  column->addWidget(frame_, 0, Qt::AlignHCenter);

  inner_ = new QWidget(frame_);
  inner_->setObjectName("tile_inner");
  inner_->setGeometry(FRAME_BORDER, FRAME_BORDER, w - 2 * FRAME_BORDER, h - 2 * FRAME_BORDER);

  picture_ = new QLabel(inner_);
  picture_->setObjectName("tile_picture");
  picture_->setGeometry(0, 0, inner_->width(), inner_->height());

  badge_ = new BorderedLabel(inner_);
  badge_->setObjectName("tile_time");
  badge_->setContentsMargins(1 + 2, 1, 1 + 2, 1);
  badge_->setFont(style::badge_font());

  group_chip_ = new QLabel(title_);
  group_chip_->setObjectName("tile_group");
  group_chip_->setFont(style::group_chip_font());
  group_chip_->setAlignment(Qt::AlignCenter);
  group_chip_->setTextFormat(Qt::PlainText);
  group_chip_->hide();

  for (QWidget* part : std::initializer_list<QWidget*>{this, title_, frame_, inner_, picture_,
                                                       badge_, group_chip_}) {
    tips_.push_back(new ToolTip(part, QString()));
  }
  apply_colours(chosen_);
}

void TileCell::apply_colours(bool chosen) {
  const style::TileColours& colours = style::tile_colours(chosen);
  set_colours(title_, colours.title_background, colours.title_text);
  set_colours(frame_, colours.frame);
  set_colours(inner_, colours.inner);
  set_colours(badge_, style::BADGE_BACKGROUND, colours.badge_text);
}

void TileCell::show_record(const TabRecord& record, int index, bool chosen, const QFont& title_font,
                           const QImage& picture, const TileTexts& texts) {
  record_ = record;
  index_ = index;
  if (chosen != chosen_) apply_colours(chosen);
  chosen_ = chosen;

  QString title = one_line_title(record.title());
  title_->setFont(title_font);
  // A group's chip comes first on the title bar, in the group's colour.
  int chip_room = 0;
  if (const TabGroup* group = group_of(record)) {
    const style::GroupColour& colour = style::group_colour(group->colour);
    QString text = chip_text(*group, tile_.width());
    group_chip_->setText(text);
    set_colours(group_chip_, colour.background, colour.text);
    group_chip_->setAutoFillBackground(true);
    const int height = title_->height() - 2 * CHIP_INSET;
    group_chip_->setGeometry(CHIP_INSET, CHIP_INSET, chip_width(text), height);
    group_chip_->show();
    chip_room = chip_width(text) + CHIP_GAP;
  } else {
    group_chip_->hide();
  }
  title_->setContentsMargins(1 + 4 + chip_room, 1 + 2, 1 + 4, 1 + 2);
  // A title too long even at 3 points is cut, so the cell keeps its width.
  title_->setText(
      QFontMetrics(title_font).elidedText(title, Qt::ElideRight, tile_.width() - 10 - chip_room));
  picture_->setPixmap(QPixmap::fromImage(picture));

  QString clock = QString::fromStdString(local_clock_text(record.visited_at()));
  if (badge_->text() != clock) {
    badge_->setText(clock);
    badge_->adjustSize();
    badge_->move(3, inner_->height() - 3 - badge_->height());
  }

  const QString& state = chosen ? texts.selected : texts.excluded;
  QString url = QString::fromStdString(record.url());
  QString source = texts.source ? texts.source(record.profile_key()) : QString();
  QString place = tile_place_text(record, texts);
  QString tip = QString::fromStdString(local_seconds_text(record.visited_at())) + "\n" + title +
                "\n" + url + "\n" + (source.isEmpty() ? QString() : source + "\n") +
                (place.isEmpty() ? QString() : place + "\n") + state;
  for (ToolTip* part_tip : tips_) part_tip->set_text(tip);
  setAccessibleName(title + ", " + clock + ", " + state);
  QString description = source.isEmpty() ? url : url + "\n" + source;
  setAccessibleDescription(place.isEmpty() ? description : description + "\n" + place);
}

void TileCell::mousePressEvent(QMouseEvent* event) {
  // The parts do not take mouse presses, so a click on any of them ends here
  // exactly once.
  if (!record_) {
    QFrame::mousePressEvent(event);
  } else if (event->button() == Qt::LeftButton) {
    event->accept();
    if (grid_->handlers().toggle) grid_->handlers().toggle(record_->key());
  } else if (event->button() == Qt::RightButton) {
    event->accept();
    if (grid_->handlers().menu) grid_->handlers().menu(event->globalPosition().toPoint(), *record_);
  } else {
    QFrame::mousePressEvent(event);
  }
}

void TileCell::keyPressEvent(QKeyEvent* event) {
  if (!record_) {
    QFrame::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
      if (grid_->handlers().toggle) grid_->handlers().toggle(record_->key());
      return;
    case Qt::Key_Left:
      grid_->move_focus(index_, 0, -1);
      return;
    case Qt::Key_Right:
      grid_->move_focus(index_, 0, 1);
      return;
    case Qt::Key_Up:
      grid_->move_focus(index_, -1, 0);
      return;
    case Qt::Key_Down:
      grid_->move_focus(index_, 1, 0);
      return;
    case Qt::Key_Home:
      grid_->focus_tile(0);
      return;
    case Qt::Key_End:
      grid_->focus_tile(static_cast<int>(grid_->cells().size()) - 1);
      return;
    case Qt::Key_Menu: {
      if (grid_->handlers().menu) {
        grid_->handlers().menu(frame_->mapToGlobal(QPoint(10, 10)), *record_);
      }
      return;
    }
    default:
      QFrame::keyPressEvent(event);
  }
}

void TileCell::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  grid_->set_current(index_);
  grid_->ensureWidgetVisible(this, 0, 0);
  update();
}

void TileCell::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

void TileCell::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!hasFocus()) return;
  // The focus ring sits in the cell's own margin, outside the tile's colours.
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Active, QPalette::Highlight), style::FOCUS_RING_WIDTH);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.drawRect(rect().adjusted(2, CELL_TOP_SPACE - 3, -3, -3));
}

// ------------------------------------------------------------------ TileGrid

TileGrid::TileGrid(TileHandlers handlers, QWidget* parent)
    : QScrollArea(parent), handlers_(std::move(handlers)) {
  setObjectName("canvas");
  setFrameShape(QFrame::NoFrame);
  // Reached by Tab (and where the window starts), not by a click, which
  // would scroll to the first tile.
  setFocusPolicy(Qt::TabFocus);
  setWidgetResizable(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_colours(this, style::CONTENT_BACKGROUND);
  set_colours(viewport(), style::CONTENT_BACKGROUND);
  tile_area_ = new QWidget;
  tile_area_->setObjectName("tile_area");
  set_colours(tile_area_, style::CONTENT_BACKGROUND);
  layout_ = new QGridLayout(tile_area_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setWidget(tile_area_);
  spare_job_ = new QTimer(this);
  spare_job_->setSingleShot(true);
  spare_job_->setInterval(0);
  connect(spare_job_, &QTimer::timeout, this, [this] { build_spare_cells(); });
}

void TileGrid::prepare_cells(QSize tile) {
  if (tile != spare_tile_) {
    for (const QPointer<TileCell>& cell : spare_) {
      if (cell) cell->deleteLater();
    }
    spare_.clear();
    spare_tile_ = tile;
  }
  if (cells_.size() + spare_.size() < static_cast<std::size_t>(PAGE_SIZE)) spare_job_->start();
}

void TileGrid::build_spare_cells() {
  for (int i = 0; i < SPARE_CELLS_PER_TURN; ++i) {
    if (cells_.size() + spare_.size() >= static_cast<std::size_t>(PAGE_SIZE)) return;
    auto* cell = new TileCell(this, spare_tile_);
    cell->hide();
    spare_.emplace_back(cell);
  }
  spare_job_->start();
}

TileCell* TileGrid::take_spare_cell(QSize tile) {
  while (!spare_.empty() && tile == spare_tile_) {
    QPointer<TileCell> cell = spare_.back();
    spare_.pop_back();
    if (cell) return cell;
  }
  return nullptr;
}

void TileGrid::clear_cells() {
  for (const QPointer<TileCell>& cell : cells_) {
    if (!cell) continue;
    layout_->removeWidget(cell);
    cell->hide();
    // Later, since the click that asked for the rebuild may still be inside it.
    cell->deleteLater();
  }
  cells_.clear();
  preview_labels_.clear();
}

void TileGrid::show_page(const std::vector<TabRecord>& page,
                         const std::function<bool(const std::string& key)>& is_chosen, QSize tile,
                         const std::vector<QImage>& pictures, const TileTexts& texts,
                         bool fresh_cells) {
  int focused = -1;
  for (const QPointer<TileCell>& cell : cells_) {
    if (cell && cell->hasFocus()) focused = cell->index();
  }
  const int w = tile.width();
  const int h = tile.height();
  const int columns = tile_columns(width(), w);
  bool reuse = !fresh_cells && columns == columns_ && !cells_.empty() && cells_.front() &&
               cells_.front()->tile() == tile;
  for (const QPointer<TileCell>& cell : cells_) reuse = reuse && !cell.isNull();
  if (reuse) {
    // Cells past the end of a shorter page wait, hidden, for a longer one.
    for (std::size_t i = page.size(); i < cells_.size(); ++i) {
      layout_->removeWidget(cells_[i]);
      cells_[i]->hide();
      if (tile == spare_tile_) {
        spare_.push_back(cells_[i]);
      } else {
        cells_[i]->deleteLater();
      }
    }
    if (page.size() < cells_.size()) cells_.resize(page.size());
    preview_labels_.clear();
  } else {
    clear_cells();
    columns_ = columns;
    for (int column = 0; column < std::max(used_columns_, columns_); ++column) {
      layout_->setColumnStretch(column, column < columns_ ? 1 : 0);
    }
    used_columns_ = columns_;
  }
  const std::size_t kept = cells_.size();
  // One font per distinct title text; equal titles share theirs.
  std::map<QString, QFont> fonts;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const TabRecord& record = page[i];
    bool chosen = is_chosen(record.key());
    QString title = one_line_title(record.title());
    // A group chip leaves the title less room; such titles get fonts of their own.
    const int chip_room = group_chip_room(record, w);
    const QString font_key = chip_room == 0 ? title : QString::number(chip_room) + '\n' + title;
    auto font = fonts.find(font_key);
    if (font == fonts.end())
      font = fonts.emplace(font_key, fitted_title_font(title, w - 10 - chip_room)).first;
    const QImage& picture = i < pictures.size() ? pictures[i] : QImage();
    TileCell* cell = nullptr;
    if (i < kept) {
      cell = cells_[i];
      cell->show_record(record, static_cast<int>(i), chosen, font->second, picture, texts);
    } else {
      cell = take_spare_cell(tile);
      if (cell) {
        cell->show_record(record, static_cast<int>(i), chosen, font->second, picture, texts);
      } else {
        cell = new TileCell(this, record, static_cast<int>(i), tile, chosen, font->second, picture,
                            texts);
      }
      layout_->addWidget(cell, static_cast<int>(i) / columns_, static_cast<int>(i) % columns_,
                         Qt::AlignTop | Qt::AlignHCenter);
      // Shown now, so that the layout counts the cell when it measures the page.
      cell->show();
      cells_.emplace_back(cell);
    }
    preview_labels_[record.canonical_url()].push_back(
        {cell->picture_label(), w - 4, h - 4, chosen});
  }
  layout_->activate();
  QSize extent = layout_->sizeHint();
  tile_area_->resize(std::max(viewport()->width(), 1), std::max(extent.height(), 1));
  if (focused >= 0 && !cells_.empty()) {
    cells_[std::min<std::size_t>(focused, cells_.size() - 1)]->setFocus(Qt::OtherFocusReason);
  }
  prepare_cells(tile);
}

std::vector<QImage> TileGrid::show_capture(const std::string& canonical_url,
                                           const std::filesystem::path& path) {
  std::vector<QImage> made;
  auto spots = preview_labels_.find(canonical_url);
  if (spots == preview_labels_.end()) return made;
  for (const PreviewSpot& spot : spots->second) {
    if (!spot.label) continue;
    try {
      QImage picture = tile_image(path, spot.width, spot.height, spot.chosen);
      spot.label->setPixmap(QPixmap::fromImage(picture));
      made.push_back(std::move(picture));
    } catch (const std::exception&) {
      // This spot keeps its placeholder; the others still get the capture.
    }
  }
  return made;
}

bool TileGrid::shows(const std::string& canonical_url) const {
  return preview_labels_.count(canonical_url) != 0;
}

void TileGrid::scroll_units(int units) {
  int unit = std::max(1, viewport()->height() / 10);
  verticalScrollBar()->setValue(verticalScrollBar()->value() + units * unit);
}

void TileGrid::scroll_to_top() { verticalScrollBar()->setValue(0); }

void TileGrid::move_focus(int from_index, int step_rows, int step) {
  int target = from_index + step_rows * columns_ + step;
  if (target < 0 || target >= static_cast<int>(cells_.size())) return;
  focus_tile(target);
}

void TileGrid::focus_tile(int index) {
  if (index < 0 || index >= static_cast<int>(cells_.size()) || !cells_[index]) return;
  cells_[index]->setFocus(Qt::OtherFocusReason);
}

bool TileGrid::focusNextPrevChild(bool next) {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || !(focused == this || isAncestorOf(focused))) {
    return QScrollArea::focusNextPrevChild(next);
  }
  // The whole grid is one stop: Tab and Shift+Tab leave it for the control
  // before or after it, never for another tile.
  QWidget* candidate = this;
  for (;;) {
    candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    if (candidate == nullptr || candidate == this) return false;
    if (isAncestorOf(candidate) || candidate->window() != window()) continue;
    if ((candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && candidate->isVisible() &&
        candidate->isEnabled()) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
}

void TileGrid::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (handlers_.resized) handlers_.resized();
}

void TileGrid::focusInEvent(QFocusEvent* event) {
  QScrollArea::focusInEvent(event);
  // The focus goes on to the current tile, from either direction.
  if (cells_.empty()) return;
  int index = std::clamp(current_, 0, static_cast<int>(cells_.size()) - 1);
  if (cells_[index] && cells_[index]->isVisible()) cells_[index]->setFocus(event->reason());
}

void TileGrid::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_PageUp && handlers_.page) {
    handlers_.page(-1);
  } else if (event->key() == Qt::Key_PageDown && handlers_.page) {
    handlers_.page(1);
  } else {
    QScrollArea::keyPressEvent(event);
  }
}

}  // namespace tabfinch
