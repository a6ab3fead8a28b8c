#include "gui/windows.hpp"

#include <clocale>

namespace kinepost {

void use_c_number_format() { std::setlocale(LC_NUMERIC, "C"); }

KinepostWindows::KinepostWindows(const QString& settings_path)
    : main_form(settings_path),
      conv_dialog([this] { return main_form.kml_input(); }, &main_form),
      text_viewer() {
  main_form.attach_windows(&conv_dialog, &text_viewer);
}

void KinepostWindows::set_prompts(const UserPrompts& prompts) {
  main_form.set_prompts(prompts);
  conv_dialog.set_prompts(prompts);
}

}  // namespace kinepost
