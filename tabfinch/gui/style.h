#pragma once
// The window's colours and fonts, named once: every part takes them from here.
#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

namespace tabfinch::style {

// Header band: background and text.
inline constexpr const char* HEADER_BACKGROUND = "#dbeaf7";
inline constexpr const char* HEADER_TEXT = "#17365d";
// The content area, the tile area and the cells around the tiles.
inline constexpr const char* CONTENT_BACKGROUND = "#f4f4f4";

// A tile's colours for a chosen record and for one that is not chosen.
struct TileColours {
  const char* title_background;
  const char* title_text;
  const char* frame;
  const char* inner;
  const char* badge_text;
};
inline constexpr TileColours CHOSEN_TILE{"#eef5fb", "#172f45", "#2f6fad", "#ffffff", "#202020"};
inline constexpr TileColours EXCLUDED_TILE{"#e1e1e1", "#555555", "#9a9a9a", "#dddddd", "#666666"};
inline constexpr const TileColours& tile_colours(bool chosen) {
  return chosen ? CHOSEN_TILE : EXCLUDED_TILE;
}
inline constexpr const char* BADGE_BACKGROUND = "#ffffff";
// The keyboard focus on a tile: a solid ring of this width in the system's
// highlight colour, as strong as the focus of the other controls.
inline constexpr int FOCUS_RING_WIDTH = 2;

// The chip of a tab group on a tile's title bar: the group's colour (the
// browsers' nine names), with text that stays readable on it.
struct GroupColour {
  const char* name;
  const char* background;
  const char* text;
};
inline constexpr GroupColour GROUP_COLOURS[] = {
    {"grey", "#5f6368", "#ffffff"},   {"blue", "#1a73e8", "#ffffff"},
    {"red", "#d93025", "#ffffff"},    {"yellow", "#f9ab00", "#202124"},
    {"green", "#1e8e3e", "#ffffff"},  {"pink", "#d01884", "#ffffff"},
    {"purple", "#9334e6", "#ffffff"}, {"cyan", "#007b83", "#ffffff"},
    {"orange", "#fa903e", "#202124"}};
// An unknown colour shows as grey.
inline const GroupColour& group_colour(std::string_view name) {
  for (const GroupColour& colour : GROUP_COLOURS) {
    if (name == colour.name) return colour;
  }
  return GROUP_COLOURS[0];
}

// The notice lines above the tiles: what the window could not find, and
// what the last scan could not read.
inline constexpr const char* NOTICE_BACKGROUND = "#fff4ce";
inline constexpr const char* NOTICE_TEXT = "#3b2f00";

// The tooltip popup.
inline constexpr const char* TOOLTIP_BACKGROUND = "#ffffe1";
inline constexpr const char* TOOLTIP_TEXT = "#000000";

inline constexpr const char* FONT_FAMILY = "Segoe UI";

// FONT_FAMILY where the system has it, else the system's own interface face or
// a common sans face, whichever is installed with glyphs that fit its lines.
// Left to itself the toolkit may pick any installed face for a missing one
// (under Wine a mathematical face, whose glyph boxes are four times its line
// height): a line edit centres its text by those boxes and so draws it
// above its own edge, out of sight. Needs the application object.
QString font_family();

// Every widget's font.
inline QFont window_font() { return QFont(font_family(), 9); }

// The header's title label.
inline QFont title_font() {
  QFont font(font_family(), 15);
  font.setWeight(QFont::DemiBold);
  return font;
}

// A tile title at `points` (the fitting picks the size).
inline QFont tile_title_font(int points) {
  QFont font(font_family());
  font.setBold(true);
  font.setPointSize(points);
  return font;
}

// The time badge of a tile: 8 pt, the smallest size that the system's own
// texts use (about 11 px at 100 %), so that the time can be read; a point
// below the window's 9 pt keeps it out of the picture's way.
inline constexpr int BADGE_POINTS = 8;
inline QFont badge_font() {
  QFont font(font_family());
  font.setPointSize(BADGE_POINTS);
  return font;
}

// The group chip's text.
inline QFont group_chip_font() {
  QFont font(font_family());
  font.setBold(true);
  font.setPointSize(7);
  return font;
}

// The style sheet of the window: inner spacing of buttons, the apply button's
// font and spacing.
inline QString window_style_sheet() {
  return QString(
             "QPushButton { padding: 4px 7px; }"
             "QPushButton#apply_button { font-family: '%1'; font-size: 17pt; font-weight: 600;"
             " padding: 11px 18px; }")
      .arg(font_family());
}

inline QString tooltip_style_sheet() {
  return QString("QLabel { background: %1; color: %2; border: 1px solid %2; padding: 3px 5px; }")
      .arg(TOOLTIP_BACKGROUND, TOOLTIP_TEXT);
}

}  // namespace tabfinch::style
