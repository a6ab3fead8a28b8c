// The solution file: header lines and one line per solution in the
// latitude/longitude/height, ECEF X/Y/Z or NMEA-0183 GGA form.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

// The open output stream of a run and the run's options; every writer reads
// both from here.
struct OutputContext {
  std::FILE* stream = nullptr;
  ProcOptions options;
};

OutputContext set_output_context(std::FILE* stream, const ProcOptions& options);

// Header lines ("%" first); ts / te are the first and last observation times.
void write_header(const OutputContext& context, const std::vector<std::string>& input_paths,
                  const GnssTime& ts, const GnssTime& te);

// One solution line (or GGA sentence) in the context's form.
void write_solution(const OutputContext& context, const Solution& solution);

void write_solution_llh(std::FILE* stream, const ProcOptions& options, const std::string& time_text,
                        const PositionEstimate& estimate, int status, int satellite_count);
void write_solution_xyz(std::FILE* stream, const ProcOptions& options, const std::string& time_text,
                        const PositionEstimate& estimate, int status, int satellite_count);
void write_solution_gga(std::FILE* stream, const GnssTime& time, const PositionEstimate& estimate,
                        int status, int satellite_count);

// degrees (floored), minutes, seconds of an angle in degrees.
std::array<double, 3> degrees_to_dms(double degrees);

}  // namespace kinepost
