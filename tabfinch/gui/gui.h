#pragma once
// The desktop window's entry points.
#include <filesystem>
#include <string>

class QWidget;

namespace tabfinch {

// Creates the application and the main window, runs the event loop until the
// window is gone, and returns 0; a window that cannot be built at all is
// said in a message box and gives 1.
int run_gui();

// `relative` joined onto the folder of shipped files: the executable's folder
// when it holds assets/ (the installed layout), else the source tree.
std::filesystem::path resource_path(const std::filesystem::path& relative);

// Qt's own texts (standard buttons, file dialog) in `language` ("de", "en").
void use_toolkit_language(const std::string& language);

// The native Windows look where the toolkit has it, the window's fonts and
// the buttons' inner spacing.
void configure_windows_style(QWidget* window);

// Fills the widget's background with `background` and, when given, sets its
// text colour.
void set_colours(QWidget* widget, const char* background, const char* text = nullptr);

}  // namespace tabfinch
