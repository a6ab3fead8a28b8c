// kinepost-cli: post-processing runs one at a time or in batches, KML
// conversion, plots and the demo.
#include <cstdio>
#include <cstring>

#include "cli/commands.hpp"

// Picks the sub-command by an exact match of the first argument. Sub-commands get argv moved on by
// one, so their argv[0] is their own name.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "kml") == 0) {
    return kinepost::cli::run_kml_command(argc - 1, argv + 1);
  }
  if (argc >= 2 && std::strcmp(argv[1], "plot") == 0) {
#ifdef KINEPOST_HAVE_PLOT
    return kinepost::cli::run_plot_command(argc - 1, argv + 1);
#else
    std::fputs("kinepost-cli plot: this build has no plots (Qt 6 GUI and SVG were missing)\n",
               stderr);
    // The same number as the usage error status of the sub-commands.
    return 2;
#endif
  }
  if (argc >= 2 && std::strcmp(argv[1], "batch") == 0) {
    return kinepost::cli::run_batch_command(argc - 1, argv + 1);
  }
  if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) {
    return kinepost::cli::run_demo_command(argc - 1, argv + 1);
  }
  // The process command gets argv unshifted, because it skips the program name itself.
  return kinepost::cli::run_process_command(argc, argv);
}
