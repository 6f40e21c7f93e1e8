#pragma once
// A tooltip popup of our own: a borderless window below the widget that
// opens when the pointer enters the widget and goes when it leaves. Only one
// popup is shown at a time, so the part under the pointer explains itself.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace tabfinch {

class ToolTip : public QObject {
  Q_OBJECT

 public:
  // Attached to `widget` and destroyed with it.
  ToolTip(QWidget* widget, QString text);
  ~ToolTip() override;

  QWidget* widget() const { return widget_; }
  const QString& text() const { return text_; }
  // A shown popup takes the new text at once.
  void set_text(QString text);
  // The popup while shown, else null.
  QLabel* popup() const { return popup_; }

  void show_popup();
  void hide_popup();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  QString text_;
  QPointer<QLabel> popup_;
};

}  // namespace tabfinch
