// kinepost: the desktop program. Shows the main window, with the KML
// conversion dialog and the text viewer behind it, until the main window
// closes. Settings live in $XDG_CONFIG_HOME/kinepost.ini (~/.config when the
// variable is unset).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "gui/settings.hpp"
#include "gui/windows.hpp"

namespace {

// --help and --version are answered before any window system is opened, so
// that they work without a display (the manual page is made from them).
bool answer_information_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: kinepost [Qt options]\n"
          "\n"
          "Opens the KINEPOST window: the processing settings (mode, frequencies,\n"
          "solution direction, elevation mask, ratio-test threshold, base position),\n"
          "the rover, navigation (several separated by ';') and base observation\n"
          "files, the output form and file, Execute, the KML conversion dialog and\n"
          "the text viewer.\n"
          "\n"
          "The settings and file histories are kept in kinepost.ini in\n"
          "$XDG_CONFIG_HOME (~/.config when the variable is unset). Without a\n"
          "display set QT_QPA_PLATFORM=offscreen. kinepost-cli(1) processes the\n"
          "same runs from the command line.\n"
          "\n"
          "options:\n"
          "  -h, --help     this text\n"
          "  --version      the program's version\n");
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("kinepost %s\n", KINEPOST_VERSION);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_information_option(argc, argv)) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KINEPOST"));
  kinepost::use_c_number_format();
  kinepost::use_program_icon();
  kinepost::KinepostWindows windows(kinepost::default_settings_path());
  windows.main_form.show();
  return QApplication::exec();
}
