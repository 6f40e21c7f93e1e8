#include "gui/tooltip.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include "gui/style.h"

namespace tabfinch {

namespace {

// The one popup shown at the moment.
QPointer<ToolTip>& shown_tooltip() {
  static QPointer<ToolTip> shown;
  return shown;
}

// A box opening or the window losing the focus takes the shown popup away:
// it would stand over the box, or over another program.
void hide_on_focus_change() {
  static bool connected = false;
  if (connected || QGuiApplication::instance() == nullptr) return;
  connected = true;
  QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [](QWindow*) {
    if (ToolTip* shown = shown_tooltip()) shown->hide_popup();
  });
}

}  // namespace

ToolTip::ToolTip(QWidget* widget, QString text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
  widget_->installEventFilter(this);
}

ToolTip::~ToolTip() { hide_popup(); }

void ToolTip::show_popup() {
  if (popup_ || text_.isEmpty()) return;
  hide_on_focus_change();
  if (ToolTip* other = shown_tooltip(); other != nullptr && other != this) other->hide_popup();
  // A child of no widget: the popup must outlive nothing but this object.
  auto* label = new QLabel(text_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
  label->setAttribute(Qt::WA_DeleteOnClose);
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setObjectName("tooltip_popup");
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(widget_->window()->font());
  label->setStyleSheet(style::tooltip_style_sheet());
  // Lines wrap at 430 px; shorter texts keep their natural width.
  label->setMaximumWidth(430 + 12);
  label->adjustSize();
  QPoint corner = widget_->mapToGlobal(QPoint(0, 0));
  label->move(corner.x() + 15, corner.y() + widget_->height() + 4);
  label->show();
  popup_ = label;
  shown_tooltip() = this;
}

void ToolTip::set_text(QString text) {
  if (text == text_) return;
  text_ = std::move(text);
  if (!popup_) return;
  if (text_.isEmpty()) {
    hide_popup();
    return;
  }
  popup_->setText(text_);
  popup_->adjustSize();
}

void ToolTip::hide_popup() {
  if (popup_) {
    popup_->close();
    popup_.clear();
  }
  if (shown_tooltip() == this) shown_tooltip().clear();
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    if (event->type() == QEvent::Enter) {
      show_popup();
    } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
      hide_popup();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tabfinch
