// The program's windows, created in the order the program starts them: the
// main window, the KML conversion dialog, the text viewer, the plot window.
// The secondary windows live hidden until the main window shows them.
#pragma once

#include <QString>

#include "gui/conv_dialog.hpp"
#include "gui/main_form.hpp"
#include "gui/plot_window.hpp"
#include "gui/text_viewer.hpp"
#include "gui/user_prompts.hpp"

namespace kinepost {

// Makes the C library read and write numbers with '.' again. Qt sets the
// user's locale at start, under which printf and strtod in the positioning
// library would write and expect ',' in some countries: RINEX files and
// solution files always use '.'.
void use_c_number_format();

// Gives every window of the program the KINEPOST icon.
void use_program_icon();

struct KinepostWindows {
  explicit KinepostWindows(const QString& settings_path);

  // Replaces the modal boxes and file dialogs of all windows (tests).
  void set_prompts(const UserPrompts& prompts);

  // Members are constructed in declaration order: the order of creation.
  TMainForm main_form;
  TConvDialog conv_dialog;
  TTextViewer text_viewer;
  TPlotWindow plot_window;
};

}  // namespace kinepost
