// The plots as a picture file without a window: PNG through QImage, SVG
// through QSvgGenerator, chosen by the file's extension. Needs a
// QGuiApplication (the offscreen platform is enough).
#pragma once

#include <QSize>
#include <optional>
#include <string>

#include "plot/plot_data.hpp"
#include "plot/plot_renderer.hpp"

namespace kinepost {

enum class PlotImageFormat { Png, Svg };

// By the extension of the file name, upper or lower case: ".png", ".svg".
std::optional<PlotImageFormat> plot_image_format(const std::string& path);

// Draws the plots of view at size pixels into the file at path, written
// whole or not at all (a temporary file renamed at the end). Returns false
// with error set when the file cannot be written.
bool write_plot_image(const PlotData& data, const PlotView& view, QSize size,
                      const std::string& path, std::string& error);

}  // namespace kinepost
