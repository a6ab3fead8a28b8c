// TPlotWindow: the plots of a solution file (ground track; east, north, up
// and satellites against time) in the quality colours of the KML
// conversion. The mouse wheel zooms about the pointer, dragging pans, the
// values of the epoch under the pointer stand below the plots, and ticks
// choose the plots shown.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "gui/user_prompts.hpp"
#include "kml/solution_file.hpp"
#include "plot/plot_data.hpp"
#include "plot/plot_renderer.hpp"

class QCheckBox;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QPushButton;
class QWheelEvent;

namespace kinepost {

// The drawing area: draws through the renderer and turns the mouse into
// zoom, pan and the epoch under the pointer.
class TPlotCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotCanvas(QWidget* parent = nullptr);

  void set_data(const PlotData* data);
  const PlotView& view() const { return view_; }
  void set_kinds(unsigned kinds);
  void fit();
  // The layout of the last paint (or of the current size when none).
  PlotLayout layout() const;
  std::optional<std::size_t> hovered() const { return hovered_; }

 signals:
  // The epoch under the pointer changed; none when it left the dots.
  void hover_changed(std::optional<std::size_t> epoch);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void set_hovered(std::optional<std::size_t> epoch);

  const PlotData* data_ = nullptr;
  PlotView view_;
  std::optional<QPointF> drag_from_;
  std::optional<std::size_t> hovered_;
};

class TPlotWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotWindow(QWidget* parent = nullptr);

  void set_prompts(UserPrompts prompts) { prompts_ = std::move(prompts); }

  // Reads the file at path (form: how to read what its header does not
  // state) and shows it; on failure shows the error on the message line and
  // keeps what was shown. Returns the outcome.
  PlotLoadResult LoadSolutionFile(const QString& path, const SolutionForm& form);

  const PlotData& data() const { return data_; }
  TPlotCanvas* canvas() const { return Canvas; }

 public slots:
  // Chooses another solution file with the open dialog and loads it.
  void BtnOpenClick();
  void BtnFitClick();
  void BtnCloseClick();
  // The ticks of the plot choice.
  void KindChange();

 private:
  void show_hover(std::optional<std::size_t> epoch);
  void show_message(const QString& text);

  UserPrompts prompts_;
  PlotData data_;
  SolutionForm form_;
  TPlotCanvas* Canvas = nullptr;
  std::array<QCheckBox*, 5> Kind{};  // Track, East, North, Up, Satellites
  QPushButton* BtnOpen = nullptr;
  QPushButton* BtnFit = nullptr;
  QPushButton* BtnClose = nullptr;
  QLabel* Hover = nullptr;
  QLabel* Message = nullptr;
};

}  // namespace kinepost
