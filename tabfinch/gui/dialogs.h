#pragma once
// The window's message boxes and file dialog behind one small interface, so
// that tests can answer them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

class QDialog;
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
  // The save-file dialog with one file type ("JSON" and ".json") and a
  // suggested file name, or a full path whose folder the dialog opens in;
  // absent when cancelled.
  virtual std::optional<std::filesystem::path> ask_save_path(const std::string& type_name,
                                                             const std::string& extension,
                                                             const std::string& suggested_name) = 0;
  // Ends every box open now, as if cancelled; for a window that is closing.
  virtual void close_all() {}
};

// The standard box of a message (`question` adds Yes and No, Yes the
// default), owned by `owner`, its text selectable for copying (a folder's
// path, an error); not yet shown.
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
                                                     const std::string& extension,
                                                     const std::string& suggested_name) override;
  void close_all() override;

 private:
  // Runs the box's own event loop; the box may be gone when it returns.
  int run(QDialog* box);

  QWidget* owner_;
  std::vector<QPointer<QDialog>> open_;
};

// The boxes of a window that may close while one is open (SIGTERM, logoff,
// a close from the box's own event loop). It counts the boxes open; once
// closing, open ones end as cancelled, no new one opens, every answer is
// "no" or cancel, and `when_done` runs after the last open one has returned,
// so that the window is not destroyed under the code that opened it
// (without this a box was deleted twice, by its owner and by its caller).
class ClosingDialogs : public Dialogs {
 public:
  explicit ClosingDialogs(std::unique_ptr<Dialogs> inner) : inner_(std::move(inner)) {}
  void show_message(Icon icon, const std::string& title, const std::string& text) override;
  bool ask_yes_no(Icon icon, const std::string& title, const std::string& text) override;
  std::optional<std::filesystem::path> ask_save_path(const std::string& type_name,
                                                     const std::string& extension,
                                                     const std::string& suggested_name) override;
  void close_all() override;
  // Any other nested event loop of the window (a context menu), counted alike.
  void nested(const std::function<void()>& loop);

  bool closing() const { return closing_; }
  int open() const { return open_; }
  // Closes what is open and runs `when_done` once nothing is open any more
  // (at once when nothing is).
  void close_then(std::function<void()> when_done);

 private:
  struct Open {
    explicit Open(ClosingDialogs& owner);
    ~Open();
    ClosingDialogs& owner;
  };

  std::unique_ptr<Dialogs> inner_;
  bool closing_ = false;
  int open_ = 0;
  std::function<void()> when_done_;
};

}  // namespace tabfinch
