#include "gui/windows.hpp"

#include <QApplication>
#include <QIcon>
#include <clocale>

namespace kinepost {

void use_c_number_format() { std::setlocale(LC_NUMERIC, "C"); }

void use_program_icon() {
  // The same drawing as the menu entry's icon, built into the program so
  // that a window shows it also when the program runs from its build folder.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/kinepost.svg")));
}

KinepostWindows::KinepostWindows(const QString& settings_path)
    : main_form(settings_path),
      conv_dialog([this] { return main_form.kml_input(); }, &main_form),
      text_viewer(),
      plot_window() {
  main_form.attach_windows(&conv_dialog, &text_viewer);
  main_form.attach_plot_window(&plot_window);
}

void KinepostWindows::set_prompts(const UserPrompts& prompts) {
  main_form.set_prompts(prompts);
  conv_dialog.set_prompts(prompts);
  plot_window.set_prompts(prompts);
}

}  // namespace kinepost
