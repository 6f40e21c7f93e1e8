#include "gui/dialogs.h"

#include <QFileDialog>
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
  return box;
}

void MessageBoxDialogs::show_message(Icon icon, const std::string& title, const std::string& text) {
  make_message_box(icon, title, text, false, owner_)->exec();
}

bool MessageBoxDialogs::ask_yes_no(Icon icon, const std::string& title, const std::string& text) {
  return make_message_box(icon, title, text, true, owner_)->exec() == QMessageBox::Yes;
}

std::optional<std::filesystem::path> MessageBoxDialogs::ask_save_path(
    const std::string& type_name, const std::string& extension) {
  QFileDialog dialog(owner_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QString::fromStdString(extension.substr(extension.empty() ? 0 : 1)));
  dialog.setNameFilter(QString::fromStdString(type_name + " (*" + extension + ")"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdU16String());
}

}  // namespace tabfinch
