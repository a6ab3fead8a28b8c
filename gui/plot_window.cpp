/*
 * Shows a solution file as plots that can be zoomed, panned and probed with the pointer. The
 * window owns the loaded data and the canvas keeps a pointer to it, together with the view that
 * wheel, drag and check boxes change. The layout is computed afresh from data, view and widget
 * size whenever it is needed, so it matches the current state. Hovering runs back the other way:
 * the canvas emits an epoch index and the window looks it up in the same data.
 */
#include "gui/plot_window.hpp"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "gui/controls.hpp"

namespace kinepost {
namespace {

// One notch of the wheel (120 eighths of a degree) zooms by this factor.
constexpr double ZOOM_PER_NOTCH = 1.25;

// This table and the two below are parallel: index k must mean the same plot in all three, since
// the constructor and KindChange pair them by position.
constexpr std::array<const char*, 5> KIND_NAMES = {"KindTrack", "KindEast", "KindNorth", "KindUp",
                                                   "KindSatellites"};
constexpr std::array<const char*, 5> KIND_CAPTIONS = {"Track", "East", "North", "Up", "Satellites"};
constexpr std::array<unsigned, 5> KIND_BITS = {PLOT_TRACK, PLOT_EAST, PLOT_NORTH, PLOT_UP,
                                               PLOT_SATELLITES};

}  // namespace

// ---- the drawing area

TPlotCanvas::TPlotCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Canvas"));
  // Without tracking, Qt sends move events only while a button is held, and hovering would find no
  // epochs.
  setMouseTracking(true);
  setMinimumSize(400, 300);
  // Qt no longer clears the background first, so each paint has to cover the whole area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Keeps the pointer without copying, so the data must outlive its use here. The hovered index
// counts epochs of the previous data and is dropped with it.
void TPlotCanvas::set_data(const PlotData* data) {
  data_ = data;
  fit_plot(view_);
  hovered_.reset();
  update();
}

void TPlotCanvas::set_kinds(unsigned kinds) {
  view_.kinds = kinds;
  update();
}

void TPlotCanvas::fit() {
  fit_plot(view_);
  update();
}

PlotLayout TPlotCanvas::layout() const {
  static const PlotData nothing;
  return make_plot_layout(data_ != nullptr ? *data_ : nothing, view_, QSizeF(size()));
}

void TPlotCanvas::paintEvent(QPaintEvent*) {
  static const PlotData nothing;
  const PlotData& data = data_ != nullptr ? *data_ : nothing;
  QPainter painter(this);
  draw_plot(painter, data, make_plot_layout(data, view_, QSizeF(size())), hovered_);
}

void TPlotCanvas::wheelEvent(QWheelEvent* event) {
  if (data_ == nullptr || data_->empty()) return;
  // One notch gives 1.0 and a factor of 1.25, two give 1.5625, one backwards gives 0.8;
  // fine-grained wheels give fractions.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0.0) return;
  zoom_plot(view_, layout(), event->position(), std::pow(ZOOM_PER_NOTCH, notches));
  event->accept();
  update();
}

void TPlotCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_from_ = event->position();
}

void TPlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (data_ == nullptr || data_->empty()) return;
  if (drag_from_ && (event->buttons() & Qt::LeftButton)) {
    pan_plot(view_, layout(), *drag_from_, event->position());
    // Each step pans from the last position, not from the press: moving from x 100 to 110 to 125
    // pans by 10, then 15. Keeping 100 as the start would pan by 10, then 25.
    drag_from_ = event->position();
    update();
    return;
  }
  set_hovered(epoch_at(*data_, layout(), event->position()));
}

void TPlotCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_from_.reset();
}

void TPlotCanvas::leaveEvent(QEvent*) { set_hovered(std::nullopt); }

void TPlotCanvas::set_hovered(std::optional<std::size_t> epoch) {
  // Pointer moves within the same epoch end here, which spares a repaint and a signal for each of
  // them.
  if (epoch == hovered_) return;
  hovered_ = epoch;
  update();
  emit hover_changed(epoch);
}

// ---- the window

TPlotWindow::TPlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("PlotWindow"));
  setWindowTitle(QStringLiteral("Plot"));
  setFont(form_font());
  resize(1100, 700);
  prompts_ = standard_prompts();

  auto* bar = new QHBoxLayout;
  for (std::size_t k = 0; k < Kind.size(); ++k) {
    Kind[k] = new QCheckBox(QString::fromLatin1(KIND_CAPTIONS[k]), this);
    Kind[k]->setObjectName(QString::fromLatin1(KIND_NAMES[k]));
    // Checked before toggled is connected: KindChange uses Canvas, which is created further down.
    Kind[k]->setChecked(true);
    bar->addWidget(Kind[k]);
    connect(Kind[k], &QCheckBox::toggled, this, &TPlotWindow::KindChange);
  }
  bar->addStretch(1);
  BtnOpen = new QPushButton(QStringLiteral("&Open..."), this);
  BtnOpen->setObjectName(QStringLiteral("BtnOpen"));
  BtnFit = new QPushButton(QStringLiteral("&Fit"), this);
  BtnFit->setObjectName(QStringLiteral("BtnFit"));
  BtnClose = new QPushButton(QStringLiteral("&Close"), this);
  BtnClose->setObjectName(QStringLiteral("BtnClose"));
  for (QPushButton* button : {BtnOpen, BtnFit, BtnClose}) bar->addWidget(button);
  connect(BtnOpen, &QPushButton::clicked, this, &TPlotWindow::BtnOpenClick);
  connect(BtnFit, &QPushButton::clicked, this, &TPlotWindow::BtnFitClick);
  connect(BtnClose, &QPushButton::clicked, this, &TPlotWindow::BtnCloseClick);

  Canvas = new TPlotCanvas(this);
  connect(Canvas, &TPlotCanvas::hover_changed, this, &TPlotWindow::show_hover);
  Hover = new QLabel(this);
  Hover->setObjectName(QStringLiteral("Hover"));
  Hover->setTextFormat(Qt::PlainText);
  Hover->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Hover->setText(QStringLiteral("wheel: zoom, drag: pan, pointer on a dot: its values"));
  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setTextFormat(Qt::PlainText);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->addLayout(bar);
  column->addWidget(Canvas, 1);
  column->addWidget(Hover);
  column->addWidget(Message);
}

PlotLoadResult TPlotWindow::LoadSolutionFile(const QString& path, const SolutionForm& form) {
  const std::string name = QFile::encodeName(path).toStdString();
  // Loading goes into a local object, so a failed load leaves the current plot, title and form as
  // they were and changes just the message.
  PlotData loaded;
  const PlotLoadResult result = load_plot_data(name, form, loaded);
  if (result != PlotLoadResult::Loaded) {
    show_message(QString::fromStdString(plot_load_message(result, name)));
    return result;
  }
  data_ = std::move(loaded);
  form_ = form;
  setWindowTitle(path);
  // The address is the same after every load, but the call is still needed: it refits the view and
  // drops the old hovered index.
  Canvas->set_data(&data_);
  // An untruncated load passes an empty text, which clears the message of an earlier load.
  show_message(data_.truncated ? QStringLiteral("only the first %1 epochs are shown")
                                     .arg(static_cast<qulonglong>(data_.size()))
                               : QString());
  show_hover(std::nullopt);
  return result;
}

void TPlotWindow::BtnOpenClick() {
  const QString path = prompts_.open_file(this, QString::fromStdString(data_.path),
                                          {QStringLiteral("Solution File (*.pos *.sol *.txt)"),
                                           QStringLiteral("All (*.*)")},
                                          0);
  // Reuses the form of the last successful load, as the dialog asks only for a path.
  if (!path.isEmpty()) LoadSolutionFile(path, form_);
}

void TPlotWindow::BtnFitClick() { Canvas->fit(); }

void TPlotWindow::BtnCloseClick() { close(); }

// Rebuilds the whole mask from the boxes instead of flipping one bit: with Track and Up checked it
// is PLOT_TRACK | PLOT_UP, with none checked 0.
void TPlotWindow::KindChange() {
  unsigned kinds = 0;
  for (std::size_t k = 0; k < Kind.size(); ++k) {
    if (Kind[k]->isChecked()) kinds |= KIND_BITS[k];
  }
  Canvas->set_kinds(kinds);
}

void TPlotWindow::show_hover(std::optional<std::size_t> epoch) {
  if (epoch) Hover->setText(QString::fromStdString(epoch_text(data_, *epoch)));
}

void TPlotWindow::show_message(const QString& text) {
  QPalette palette = Message->palette();
  // The wording alone picks the colour, and the match is case-sensitive: a message needs "error"
  // in lower case to appear red.
  palette.setColor(QPalette::WindowText,
                   text.contains(QLatin1String("error")) ? QColor(Qt::red) : QColor(Qt::blue));
  Message->setPalette(palette);
  Message->setText(text);
}

}  // namespace kinepost
