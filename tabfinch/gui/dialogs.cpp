#include "gui/dialogs.h"

#include <algorithm>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>

namespace tabfinch {

namespace {

QMessageBox::Icon box_icon(Dialogs::Icon icon) {
  switch (icon) {
    case Dialogs::Icon::kInformation:
      return QMessageBox::Information;
    case Dialogs::Icon::kWarning:
      return QMessageBox::Warning;
    case Dialogs::Icon::kCritical:
      return QMessageBox::Critical;
    case Dialogs::Icon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(Dialogs::Icon icon, const std::string& title,
                                              const std::string& text, bool question,
                                              QWidget* owner) {
  auto box = std::make_unique<QMessageBox>(
      box_icon(icon), QString::fromStdString(title), QString::fromStdString(text),
      question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
  if (question) box->setDefaultButton(QMessageBox::Yes);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return box;
}

int MessageBoxDialogs::run(QDialog* box) {
  QPointer<QDialog> alive(box);
  open_.push_back(alive);
  int result = box->exec();
  open_.erase(std::remove(open_.begin(), open_.end(), alive), open_.end());
  // Its owner may have destroyed it meanwhile; only a live box is ours to delete.
  if (alive) delete box;
  return result;
}

void MessageBoxDialogs::show_message(Icon icon, const std::string& title, const std::string& text) {
  run(make_message_box(icon, title, text, false, owner_).release());
}

bool MessageBoxDialogs::ask_yes_no(Icon icon, const std::string& title, const std::string& text) {
  return run(make_message_box(icon, title, text, true, owner_).release()) == QMessageBox::Yes;
}

std::optional<std::filesystem::path> MessageBoxDialogs::ask_save_path(
    const std::string& type_name, const std::string& extension, const std::string& suggested_name) {
  auto* dialog = new QFileDialog(owner_);
  QPointer<QFileDialog> alive(dialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QString::fromStdString(extension.substr(extension.empty() ? 0 : 1)));
  dialog->setNameFilter(QString::fromStdString(type_name + " (*" + extension + ")"));
  // A suggestion with its folder opens the dialog there, the name alone in
  // the name field.
  QFileInfo suggested(QString::fromStdString(suggested_name));
  if (suggested.isAbsolute()) {
    dialog->setDirectory(suggested.absolutePath());
    dialog->selectFile(suggested.fileName());
  } else {
    dialog->selectFile(QString::fromStdString(suggested_name));
  }
  // Read before run() deletes it.
  std::optional<std::filesystem::path> chosen;
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& file) {
    chosen = std::filesystem::path(file.toStdU16String());
  });
  if (run(dialog) != QDialog::Accepted) return std::nullopt;
  return chosen;
}

void MessageBoxDialogs::close_all() {
  std::vector<QPointer<QDialog>> open = open_;
  // The innermost first: each returns from its own loop in turn.
  for (auto box = open.rbegin(); box != open.rend(); ++box) {
    if (*box) (*box)->reject();
  }
}

ClosingDialogs::Open::Open(ClosingDialogs& opener) : owner(opener) { ++owner.open_; }

ClosingDialogs::Open::~Open() {
  if (--owner.open_ == 0 && owner.closing_ && owner.when_done_) {
    std::function<void()> done = std::move(owner.when_done_);
    owner.when_done_ = nullptr;
    done();
  }
}

void ClosingDialogs::show_message(Icon icon, const std::string& title, const std::string& text) {
  if (closing_) return;
  Open open(*this);
  inner_->show_message(icon, title, text);
}

bool ClosingDialogs::ask_yes_no(Icon icon, const std::string& title, const std::string& text) {
  if (closing_) return false;
  Open open(*this);
  bool yes = inner_->ask_yes_no(icon, title, text);
  return yes && !closing_;
}

std::optional<std::filesystem::path> ClosingDialogs::ask_save_path(
    const std::string& type_name, const std::string& extension, const std::string& suggested_name) {
  if (closing_) return std::nullopt;
  Open open(*this);
  std::optional<std::filesystem::path> path =
      inner_->ask_save_path(type_name, extension, suggested_name);
  if (closing_) return std::nullopt;
  return path;
}

void ClosingDialogs::nested(const std::function<void()>& loop) {
  if (closing_) return;
  Open open(*this);
  loop();
}

void ClosingDialogs::close_all() {
  closing_ = true;
  inner_->close_all();
}

void ClosingDialogs::close_then(std::function<void()> when_done) {
  if (open_ == 0) {
    closing_ = true;
    when_done();
    return;
  }
  when_done_ = std::move(when_done);
  close_all();
}

}  // namespace tabfinch
