#include <cstdio>
#include <string>
#include "sim/simulator.hpp"
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  kinepost::sim::SimFiles f; std::string err;
  if (kinepost::sim::simulate_preset(argv[1], argv[3], 1, f, err) != 0) { std::fprintf(stderr, "%s\n", err.c_str()); return 1; }
  return 0;
}
