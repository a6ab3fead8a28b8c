// Sub-commands of kinepost-cli.
#pragma once

namespace kinepost::cli {

// kinepost-cli [options] ROVER_OBS [NAV] [BASE_OBS]
int run_process_command(int argc, char** argv);
// kinepost-cli kml SOLUTION_FILE [options]   (argv[0] is "kml")
int run_kml_command(int argc, char** argv);
// kinepost-cli plot SOLUTION_FILE [options]  (argv[0] is "plot"; only in
// builds with the plots, see KINEPOST_HAVE_PLOT)
int run_plot_command(int argc, char** argv);
// kinepost-cli batch JOBS [options]           (argv[0] is "batch")
int run_batch_command(int argc, char** argv);
// kinepost-cli demo [DIR]                    (argv[0] is "demo")
int run_demo_command(int argc, char** argv);

}  // namespace kinepost::cli
