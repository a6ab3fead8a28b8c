// kinepost-cli: batch post-processing, KML conversion and the demo.
#include <cstring>

#include "cli/commands.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "kml") == 0) {
    return kinepost::cli::run_kml_command(argc - 1, argv + 1);
  }
  if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) {
    return kinepost::cli::run_demo_command(argc - 1, argv + 1);
  }
  return kinepost::cli::run_process_command(argc, argv);
}
