// kinepost: the desktop program. Shows the main window, with the KML
// conversion dialog and the text viewer behind it, until the main window
// closes. Settings live in $XDG_CONFIG_HOME/kinepost.ini (~/.config when the
// variable is unset).
#include <QApplication>

#include "gui/settings.hpp"
#include "gui/windows.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KINEPOST"));
  kinepost::use_c_number_format();
  kinepost::KinepostWindows windows(kinepost::default_settings_path());
  windows.main_form.show();
  return QApplication::exec();
}
