// Picture files of the plots.
#include "plot/plot_export.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>
#include <cctype>

namespace kinepost {
namespace {

bool ends_with_ignoring_case(const std::string& text, const std::string& suffix) {
  // Without this test the iterator below would start before the beginning of a text shorter than
  // the suffix.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      // tolower is undefined for negative values other than EOF, and a plain char
                      // of a non-ASCII path can be negative, hence the casts.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

QByteArray png_bytes(const PlotData& data, const PlotLayout& layout, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is encoded.
    QPainter painter(&image);
    draw_plot(painter, data, layout);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // An empty array is the failure signal that write_plot_image tests for.
  if (!image.save(&buffer, "PNG")) return QByteArray();
  return bytes;
}

QByteArray svg_bytes(const PlotData& data, const PlotLayout& layout, QSize size) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(size);
  // With view box and size equal, one drawing unit is one pixel of the layout, as in the PNG.
  generator.setViewBox(QRect(QPoint(0, 0), size));
  generator.setTitle(QStringLiteral("KINEPOST solution plots"));
  generator.setDescription(QString::fromStdString(data.path));
  {
    // The generator completes the document when the painter ends, so this block must close before
    // bytes is returned.
    QPainter painter(&generator);
    if (!painter.isActive()) return QByteArray();
    draw_plot(painter, data, layout);
  }
  return bytes;
}

}  // namespace

std::optional<PlotImageFormat> plot_image_format(const std::string& path) {
  if (ends_with_ignoring_case(path, ".png")) return PlotImageFormat::Png;
  if (ends_with_ignoring_case(path, ".svg")) return PlotImageFormat::Svg;
  return std::nullopt;
}

bool write_plot_image(const PlotData& data, const PlotView& view, QSize size,
                      const std::string& path, std::string& error) {
  const auto format = plot_image_format(path);
  if (!format) {
    error = "not a .png or .svg file name : " + path;
    return false;
  }
  const PlotLayout layout = make_plot_layout(data, view, QSizeF(size));
  const QByteArray bytes = *format == PlotImageFormat::Png ? png_bytes(data, layout, size)
                                                           : svg_bytes(data, layout, size);
  QSaveFile file(QFile::decodeName(path.c_str()));
  // The tests stop at the first failure; without a commit, QSaveFile drops its temporary file and
  // an existing picture at path stays as it was.
  if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
      !file.commit()) {
    error = "file write error : " + path;
    return false;
  }
  return true;
}

}  // namespace kinepost
