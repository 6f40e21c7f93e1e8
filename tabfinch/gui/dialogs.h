#pragma once
// The window's message boxes and file dialog behind one small interface, so
// that tests can answer them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace tabfinch {

class Dialogs {
 public:
  enum class Icon { kInformation, kWarning, kCritical, kQuestion };
  virtual ~Dialogs() = default;
  // A box with an OK button.
  virtual void show_message(Icon icon, const std::string& title, const std::string& text) = 0;
  // A yes/no box; true for yes.
  virtual bool ask_yes_no(Icon icon, const std::string& title, const std::string& text) = 0;
  // The save-file dialog with one file type ("JSON" and ".json"); absent when cancelled.
  virtual std::optional<std::filesystem::path> ask_save_path(const std::string& type_name,
                                                             const std::string& extension) = 0;
};

// The standard box of a message (`question` adds Yes and No, Yes the
// default), owned by `owner`; not yet shown.
std::unique_ptr<QMessageBox> make_message_box(Dialogs::Icon icon, const std::string& title,
                                              const std::string& text, bool question,
                                              QWidget* owner);

// The platform's standard boxes, owned by `owner`.
class MessageBoxDialogs : public Dialogs {
 public:
  explicit MessageBoxDialogs(QWidget* owner) : owner_(owner) {}
  void show_message(Icon icon, const std::string& title, const std::string& text) override;
  bool ask_yes_no(Icon icon, const std::string& title, const std::string& text) override;
  std::optional<std::filesystem::path> ask_save_path(const std::string& type_name,
                                                     const std::string& extension) override;

 private:
  QWidget* owner_;
};

}  // namespace tabfinch
