// TMainForm: the program's main window. It collects the processing
// settings, the file names and the reference position, runs the
// post-processing driver inside its Execute handler and shows the driver's
// messages and progress; it is also the front end behind show_message and
// report_progress while it exists.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "common/records.hpp"
#include "common/satellite.hpp"
#include "gui/conv_dialog.hpp"
#include "gui/user_prompts.hpp"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace kinepost {

class TPlotWindow;
class TTextViewer;

// The processing run started by Execute: the driver's postprocess_files
// unless a test replaces it.
using ProcessRun =
    std::function<int(const ProcOptions& options, const std::vector<std::string>& inputs,
                      const std::string& output_path)>;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // settings_path: the settings file read when the window is shown and
  // written when it closes.
  explicit TMainForm(const QString& settings_path, QWidget* parent = nullptr);

  // The secondary windows, created after this one; FormShow and FormClose
  // carry the dialog's settings, To KML and View show them.
  void attach_windows(TConvDialog* conv_dialog, TTextViewer* text_viewer);
  // The plot window that Plot... shows.
  void attach_plot_window(TPlotWindow* plot_window) { plot_window_ = plot_window; }
  void set_prompts(UserPrompts prompts) { prompts_ = std::move(prompts); }
  void set_process_run(ProcessRun run) { process_run_ = std::move(run); }

  const QString& settings_path() const { return settings_path_; }
  // True from the running state's start to its end (steps 7 to 11 of Execute).
  bool running() const { return running_; }
  int reference_type() const { return reference_type_; }
  // The main window's values the KML dialog converts with.
  KmlInput kml_input() const;

  // The text sink of show_message: at most 1023 characters on the message
  // line, red when the text contains "error", blue otherwise, painted at once.
  void ShowMessage(const QString& text);
  // report_progress: serves pending window events, then answers 1 (abort)
  // when BtnExec is disabled, else shows `percent` in the bar and answers 0.
  int ReportProgress(int percent);

 public slots:
  // Window shown: loads the settings file ("set", "hist", then the dialog's
  // "conv" keys), then applies the enabling rules.
  void FormShow();
  // Window closing: writes every setting, history and dialog setting.
  void FormClose();
  // Changes of the mode, solution, reference tick and format apply the
  // enabling rules.
  void PosModeChange();
  void SolutionChange();
  void RefPosClick();
  void SolFormatChange();
  // Converts the reference boxes from X/Y/Z (m) to latitude and longitude
  // ("%.9f" degrees) and height ("%.4f" m), when the type was X/Y/Z.
  void RefType1Click();
  // Converts the reference boxes from latitude/longitude/height to X/Y/Z
  // ("%.4f" m), when the type was latitude/longitude/height.
  void RefType2Click();
  // File dialogs starting at the box's text: observation filter for the
  // rover and reference, navigation filter for the navigation file, the
  // save dialog for the output. Cancelling changes nothing.
  void BtnInputFile1Click();
  void BtnInputFile2Click();
  void BtnInputFile3Click();
  void BtnOutputFileClick();
  // Idle: checks the boxes and their ranges, refuses an output file that is
  // one of the inputs, asks before overwriting, runs the driver with
  // the button as Abort, adds the names to the histories after a result of
  // 0 and shows "done" unless another message stands. Running: disables the
  // button, which report_progress answers as the abort request.
  void BtnExecClick();
  void BtnExitClick();
  // Shows the text viewer (not modal) and loads the output file into it.
  void BtnViewClick();
  // Shows the KML conversion dialog modally.
  void BtnToKMLClick();
  // Shows the plot window (not modal) with the output file, read in the
  // form the solution format boxes give unless its header says otherwise.
  void BtnPlotClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_controls();
  void connect_handlers();
  // The enabling rules of the controls, from PosMode, Solution, RefPos and
  // SolFormat.
  void UpdateEnable();
  // The run's options from the controls; throws ConversionError when a box
  // that must hold a number does not.
  ProcOptions collect_options() const;
  // The red message for a value outside its range (elevation mask 0..90, a
  // ratio threshold of 0 or at least 1 in the carrier-phase modes, reference
  // latitude -90..90 and longitude -180..360), or an empty text. Throws
  // ConversionError as collect_options does.
  QString range_error(const ProcOptions& options) const;
  void load_settings();
  void save_settings();
  void choose_input_file(QComboBox* box, int filter);
  void set_running(bool running);
  // Reads the three reference boxes as numbers; on a conversion error shows
  // the error box, selects the radio button of the unchanged type again and
  // returns false.
  bool read_reference_boxes(std::array<double, 3>& values);
  void select_reference_radio();

  QString settings_path_;
  UserPrompts prompts_;
  ProcessRun process_run_;
  TConvDialog* conv_dialog_ = nullptr;
  TTextViewer* text_viewer_ = nullptr;
  TPlotWindow* plot_window_ = nullptr;
  int reference_type_ = 0;  // 0 lat/lon/height (deg/m), 1 ECEF X/Y/Z (m)
  bool running_ = false;
  bool close_requested_ = false;

  QWidget* Panel1 = nullptr;
  QComboBox* PosMode = nullptr;
  QComboBox* Freq = nullptr;
  QComboBox* Solution = nullptr;
  QLineEdit* ElMask = nullptr;
  QLineEdit* ValidThresAR = nullptr;
  QComboBox* InstAR = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QCheckBox* RefPos = nullptr;
  // The systems to position with: GPS, GLONASS, Galileo, BeiDou, QZSS, in
  // the order of GnssSystem.
  std::array<QCheckBox*, GNSS_SYSTEM_COUNT> SystemBox{};
  QRadioButton* RefType1 = nullptr;
  QRadioButton* RefType2 = nullptr;
  std::array<QLineEdit*, 3> RefPosBox{};  // RefPos1, RefPos2, RefPos3
  QGroupBox* GroupBox1 = nullptr;
  std::array<QComboBox*, 3> InputFile{};  // InputFile1, InputFile2, InputFile3
  std::array<QPushButton*, 3> BtnInputFile{};
  QGroupBox* GroupBox2 = nullptr;
  QComboBox* TimeFormat = nullptr;
  QComboBox* SolFormat = nullptr;
  QComboBox* LatLonFormat = nullptr;
  QLineEdit* FieldSep = nullptr;
  QComboBox* OutputFile = nullptr;
  QPushButton* BtnOutputFile = nullptr;
  QFrame* Panel2 = nullptr;
  QLabel* Message = nullptr;
  QProgressBar* Progress = nullptr;
  QPushButton* BtnToKML = nullptr;
  QPushButton* BtnView = nullptr;
  QPushButton* BtnPlot = nullptr;
  QPushButton* BtnExec = nullptr;
  QPushButton* BtnExit = nullptr;

  // Declared last: bound after the controls exist, released before they go.
  ScopedFrontEnd front_end_binding_;
};

}  // namespace kinepost
