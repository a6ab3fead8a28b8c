/*
 * Runs the main window: it gathers processing options and file names from the controls, starts a
 * run, shows its progress and keeps the settings between sessions. The run occupies the window's
 * own thread and calls back into ShowMessage and ReportProgress; the latter pumps events, so
 * clicks, edits and close requests arrive while BtnExecClick is still on the stack. The Execute
 * button's caption and enabled state, with running_ and close_requested_, carry abort and close
 * requests between those nested calls. Settings are loaded when the program shows the window and
 * saved when it closes.
 */
#include "gui/main_form.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <algorithm>
#include <exception>

#include "common/file_identity.hpp"
#include "common/geodesy.hpp"
#include "gui/controls.hpp"
#include "gui/number_text.hpp"
#include "gui/plot_window.hpp"
#include "gui/settings.hpp"
#include "gui/text_viewer.hpp"
#include "postproc/driver.hpp"
#include "postproc/input_names.hpp"

namespace kinepost {
namespace {

// BtnExecClick compares the button's caption with kAbortCaption to tell an abort click from a
// start, so the two captions must differ and only set_running may switch them.
const QString kExecuteCaption = QStringLiteral("E&xecute");
const QString kAbortCaption = QStringLiteral("Abort");
// Also a marker: if this exact text is still on the message line after a run, nothing replaced it
// and BtnExecClick shows "done".
const QString kProcessing = QStringLiteral("processing...");

// The message line holds at most this many characters.
constexpr int kMessageLimit = 1023;
// The field separator is cut to this many characters.
constexpr int kFieldSeparatorLimit = 31;

// The file buttons pick their initial filter by position: 0 for rover and reference observations,
// 1 for navigation. Keep the order when adding filters.
const QStringList kOpenFilters = {QStringLiteral("RINEX OBS (*.*o)"),
                                  QStringLiteral("RINEX NAV (*.*n)"),
                                  QStringLiteral("All File (*.*)")};
// The navigation box may list several files, separated by this character.
constexpr QChar kNavigationSeparator = QLatin1Char(';');
const QStringList kSaveFilters = {QStringLiteral("All File (*.*)")};

// A file name as the operating system spells it.
std::string native_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The file names of the navigation box: its text split at ';', each name
// without surrounding blanks, empty names left out.
QStringList navigation_names(const QString& text) {
  // Splitting drops empty parts but keeps blank ones, hence the second test after trimming: " a.n
  // ; ;b.n" gives "a.n" and "b.n". A box of blanks or separators alone gives an empty list, which
  // BtnExecClick treats as an empty box.
  QStringList names;
  for (const QString& part : text.split(kNavigationSeparator, Qt::SkipEmptyParts)) {
    const QString name = part.trimmed();
    if (!name.isEmpty()) names.append(name);
  }
  return names;
}

QString format_number(const char* format, double value) {
  // QString::asprintf formats with the C locale: '.' as decimal point always.
  return QString::asprintf(format, value);
}

}  // namespace

// The front-end callbacks are bound before the controls exist, and both use Message, BtnExec or
// Progress, so no run may start until create_controls is done. The enabling rules are not applied
// here; FormShow does that after loading the settings.
TMainForm::TMainForm(const QString& settings_path, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_path_(settings_path),
      prompts_(standard_prompts()),
      process_run_(postprocess_files),
      front_end_binding_(
          FrontEnd{[this](const std::string& text) { ShowMessage(QString::fromUtf8(text)); },
                   [this](int percent) { return ReportProgress(percent); }}) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("KINEPOST ver.1.1"));
  setFont(form_font());
  setFixedSize(419, 352);
  create_controls();
  // Connected only after the controls have their initial values, so setting those values runs no
  // handler.
  connect_handlers();
  // The fixed size must already be set, since rect() supplies half the window. For an available
  // area of 1920 x 1080 at the origin the corner is (959 - 209, 539 - 175) = (750, 364). Without a
  // screen the position is left alone.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

// Positions are relative to each control's parent, within a fixed 419 x 352 window: Panel1 fills y
// 0 to 277, Panel2 the next 30 pixels, the buttons 308 to 329 and the systems row 332 to 349.
// Making one band taller means moving those below it and enlarging the window.
void TMainForm::create_controls() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, 419, 277);

  make_label(Panel1, "Label1", QStringLiteral("Positioning Mode"), 14, 10);
  PosMode = make_list(Panel1, "PosMode", {"Single", "DGPS", "Kinematic", "Static"}, 0,
                      QRect(102, 5, 99, 21));
  make_label(Panel1, "Label4", QStringLiteral("Frequencies"), 14, 32);
  Freq = make_list(Panel1, "Freq", {"L1", "L1+L2"}, 1, QRect(102, 27, 99, 21));
  make_label(Panel1, "Label2", QStringLiteral("Solution"), 14, 54);
  Solution =
      make_list(Panel1, "Solution", {"Forward", "Backward", "Combined"}, 0, QRect(102, 49, 99, 21));
  make_label(Panel1, "Label6", QStringLiteral("Elev Mask (deg)"), 216, 10);
  ElMask = make_edit(Panel1, "ElMask", QStringLiteral("10"), QRect(310, 6, 99, 21));
  make_label(Panel1, "Label7", QStringLiteral("Valid Thres of AR"), 216, 32);
  ValidThresAR = make_edit(Panel1, "ValidThresAR", QStringLiteral("3"), QRect(310, 28, 99, 21));
  make_label(Panel1, "Label5", QStringLiteral("Instantaneous AR"), 216, 54);
  InstAR = make_list(Panel1, "InstAR", {"OFF", "ON"}, 0, QRect(310, 49, 99, 21));

  GroupBox3 = new QGroupBox(Panel1);
  GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
  GroupBox3->setGeometry(4, 76, 411, 39);
  RefPos = new QCheckBox(QStringLiteral("Reference Position : "), GroupBox3);
  RefPos->setObjectName(QStringLiteral("RefPos"));
  RefPos->setGeometry(6, -2, 135, 17);
  RefType1 = new QRadioButton(QStringLiteral("Lat/Lon/Height (deg/m)"), GroupBox3);
  RefType1->setObjectName(QStringLiteral("RefType1"));
  RefType1->setGeometry(136, -2, 135, 17);
  RefType1->setChecked(true);
  RefType2 = new QRadioButton(QStringLiteral("X/Y/Z-ECEF (m)"), GroupBox3);
  RefType2->setObjectName(QStringLiteral("RefType2"));
  RefType2->setGeometry(270, -2, 99, 17);
  // The three buttons sit on the group's frame like a title: their
  // background hides the frame line behind their texts. A text wider than
  // its laid-out box (in a face wider than Tahoma) widens the box and moves
  // the next button right; the row ends at the boxes' right edge, 405.
  for (QAbstractButton* button :
       {static_cast<QAbstractButton*>(RefPos), static_cast<QAbstractButton*>(RefType1),
        static_cast<QAbstractButton*>(RefType2)}) {
    button->setAutoFillBackground(true);
  }
  fit_column_to_text({RefPos}, RefPos->x(), RefType1->x());
  // The left limit is where RefPos's text ends, so a widened RefType1 does not cover it. If that
  // text ends at 156 and RefType1 needs 160, then x = max(156, 296 - 160) = 156 and the button
  // ends at 316. When 135 pixels are enough, nothing moves.
  fit_column_to_text({RefType1}, text_end(RefPos), 405);
  // Even at the laid-out widths this shifts RefType2 by one pixel, from 270 to 136 + 135 = 271. In
  // the wider example above it goes to 316.
  if (RefType2->x() < RefType1->x() + RefType1->width()) {
    RefType2->move(RefType1->x() + RefType1->width(), RefType2->y());
  }
  // Its own x is the left limit, so RefType2 can grow only to the right and never slides back over
  // RefType1.
  fit_column_to_text({RefType2}, RefType2->x(), 405);
  const int ref_x[3] = {6, 140, 274};
  for (int i = 0; i < 3; ++i) {
    const QByteArray name = "RefPos" + QByteArray::number(i + 1);
    RefPosBox[i] =
        make_edit(GroupBox3, name.constData(), QStringLiteral("0"), QRect(ref_x[i], 14, 131, 21));
  }

  GroupBox1 = new QGroupBox(QStringLiteral("Inputs : Rover OBS/NAV/Ref OBS RINEX"), Panel1);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(4, 115, 411, 82);
  // Row 0 is the rover, 1 navigation and 2 the reference station, at y 14, 36 and 58. The same
  // index selects the box in BtnExecClick and, plus one, the settings key, so the rows cannot be
  // swapped on their own.
  for (int i = 0; i < 3; ++i) {
    const int y = 14 + 22 * i;
    const QByteArray box_name = "InputFile" + QByteArray::number(i + 1);
    const QByteArray button_name = "BtnInputFile" + QByteArray::number(i + 1);
    InputFile[i] = make_file_box(GroupBox1, box_name.constData(), QRect(6, y, 383, 21));
    BtnInputFile[i] = make_button(GroupBox1, button_name.constData(), QStringLiteral("..."),
                                  QRect(389, y, 16, 19));
  }
  InputFile[1]->setToolTip(
      QStringLiteral("Navigation files, separated by ';' (empty: derived from the rover file)"));

  GroupBox2 = new QGroupBox(QStringLiteral("Output"), Panel1);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(4, 196, 411, 81);
  const QLabel* label10 = make_label(GroupBox2, "Label10", QStringLiteral("Time Format"), 10, 16);
  TimeFormat = make_list(GroupBox2, "TimeFormat",
                         {"ssssss.ss GPST", "hh:mm:ss GPST", "hh:mm:ss UTC"}, 0,
                         QRect(98, 11, 99, 21));
  const QLabel* label9 = make_label(GroupBox2, "Label9", QStringLiteral("Solution Format"), 10, 38);
  SolFormat = make_list(GroupBox2, "SolFormat", {"Lat/Lon/Height", "X/Y/Z-ECEF", "NMEA0183 GGA"}, 0,
                        QRect(98, 33, 99, 21));
  const QLabel* label11 =
      make_label(GroupBox2, "Label11", QStringLiteral("Lat/Lon Format"), 212, 16);
  LatLonFormat = make_list(GroupBox2, "LatLonFormat", {"ddd.ddddddd", "ddd mm ss.sss"}, 0,
                           QRect(306, 11, 99, 21));
  const QLabel* label12 =
      make_label(GroupBox2, "Label12", QStringLiteral("Field Separator"), 212, 38);
  FieldSep = make_edit(GroupBox2, "FieldSep", QString(), QRect(306, 32, 99, 21));
  OutputFile = make_file_box(GroupBox2, "OutputFile", QRect(6, 56, 383, 21));
  BtnOutputFile =
      make_button(GroupBox2, "BtnOutputFile", QStringLiteral("..."), QRect(389, 56, 16, 19));
  // The laid-out widths suit Tahoma; in a wider face the longest items
  // ("ssssss.ss GPST", "NMEA0183 GGA", "ddd.ddddddd") need more room. Each
  // list column grows between its labels and the next column (or the
  // group's right edge at 405), keeping a small gap.
  constexpr int kGap = 4;
  // Both right-hand labels start at 212, so the right limit is 208. The column ends at 98 + 99 =
  // 197 and can gain 11 pixels on the right before it has to move left towards its labels.
  fit_column_to_text({TimeFormat, SolFormat},
                     std::max(label10->x() + label10->width(), label9->x() + label9->width()) +
                         kGap,
                     std::min(label11->x(), label12->x()) - kGap);
  // The right limit is 306 + 99 = 405, where this list already ends, so all growth goes left: a
  // text needing 115 pixels puts x at 290, if the labels leave room. FieldSep below keeps its
  // place.
  fit_column_to_text({LatLonFormat},
                     std::max(label11->x() + label11->width(), label12->x() + label12->width()) +
                         kGap,
                     FieldSep->x() + FieldSep->width());

  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameShape(QFrame::NoFrame);
  Panel2->setGeometry(0, 277, 419, 30);
  Message = new QLabel(Panel2);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setGeometry(1, 1, 417, 20);
  Message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Messages can contain file names and library text; plain format stops QLabel from interpreting
  // anything tag-like in them as rich text.
  Message->setTextFormat(Qt::PlainText);
  // ShowMessage uses the label directly, so this call has to follow its creation. It also sets the
  // idle colour.
  ShowMessage(QString());
  Progress = new QProgressBar(Panel2);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setGeometry(4, 22, 411, 7);
  Progress->setRange(0, 100);
  Progress->setValue(0);
  Progress->setTextVisible(false);

  // The systems row under the buttons: one box per system, GPS alone by
  // default (other systems position in single mode).
  make_label(this, "LabelSystems", QStringLiteral("Systems"), 14, 334);
  // Names are listed in the order of the GnssSystem values, because the index is cast to that type
  // for the letter and, later, for the option bit. A new system needs its name at the matching
  // position.
  const char* const system_names[GNSS_SYSTEM_COUNT] = {"GPS", "GLONASS", "Galileo", "BeiDou",
                                                       "QZSS"};
  int system_x = 80;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    SystemBox[s] = new QCheckBox(QString::fromLatin1(system_names[s]), this);
    SystemBox[s]->setObjectName(QStringLiteral("System") +
                                QChar(system_letter(static_cast<GnssSystem>(s))));
    // Each box takes its natural width in the current font and the next starts 4 pixels after it,
    // so a width of 45 puts the second box at 80 + 45 + 4 = 129.
    const int width = SystemBox[s]->sizeHint().width();
    SystemBox[s]->setGeometry(system_x, 332, width, 17);
    system_x += width + 4;
  }
  SystemBox[0]->setChecked(true);

  BtnToKML = make_button(this, "BtnToKML", QStringLiteral("To &KML..."), QRect(12, 308, 85, 21));
  BtnView = make_button(this, "BtnView", QStringLiteral("&View..."), QRect(98, 308, 87, 21));
  BtnPlot = make_button(this, "BtnPlot", QStringLiteral("&Plot..."), QRect(186, 308, 47, 21));
  BtnExec = make_button(this, "BtnExec", kExecuteCaption, QRect(234, 308, 87, 21));
  BtnExit = make_button(this, "BtnExit", QStringLiteral("&Exit"), QRect(322, 308, 87, 21));
}

// The index and toggled signals also fire when code changes a value, so load_settings runs these
// handlers too. They must therefore cope with a half-loaded window.
void TMainForm::connect_handlers() {
  connect(PosMode, &QComboBox::currentIndexChanged, this, &TMainForm::PosModeChange);
  connect(Solution, &QComboBox::currentIndexChanged, this, &TMainForm::SolutionChange);
  connect(RefPos, &QCheckBox::toggled, this, &TMainForm::RefPosClick);
  connect(SolFormat, &QComboBox::currentIndexChanged, this, &TMainForm::SolFormatChange);
  // Selecting a radio button, by a click or by loading the settings, is its
  // click; the handlers convert only when the type really changes.
  connect(RefType1, &QRadioButton::toggled, this, [this](bool on) {
    // Switching makes one button emit toggled(true) and the other toggled(false); the test lets
    // only the newly selected one convert the boxes.
    if (on) RefType1Click();
  });
  connect(RefType2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) RefType2Click();
  });
  connect(BtnInputFile[0], &QPushButton::clicked, this, &TMainForm::BtnInputFile1Click);
  connect(BtnInputFile[1], &QPushButton::clicked, this, &TMainForm::BtnInputFile2Click);
  connect(BtnInputFile[2], &QPushButton::clicked, this, &TMainForm::BtnInputFile3Click);
  connect(BtnOutputFile, &QPushButton::clicked, this, &TMainForm::BtnOutputFileClick);
  connect(BtnExec, &QPushButton::clicked, this, &TMainForm::BtnExecClick);
  connect(BtnExit, &QPushButton::clicked, this, &TMainForm::BtnExitClick);
  connect(BtnView, &QPushButton::clicked, this, &TMainForm::BtnViewClick);
  connect(BtnPlot, &QPushButton::clicked, this, &TMainForm::BtnPlotClick);
  connect(BtnToKML, &QPushButton::clicked, this, &TMainForm::BtnToKMLClick);
}

// Call this before the first show: FormShow loads the dialog's settings only if the dialog is
// attached by then. Uses of both pointers check for null, so a window without them still works.
void TMainForm::attach_windows(TConvDialog* conv_dialog, TTextViewer* text_viewer) {
  conv_dialog_ = conv_dialog;
  text_viewer_ = text_viewer;
}

// Hands over the raw control values. An empty separator stays empty here; BtnPlotClick and
// TConvDialog::BtnConvertClick each turn it into a blank.
KmlInput TMainForm::kml_input() const {
  KmlInput input;
  input.output_file = OutputFile->currentText();
  input.field_separator = FieldSep->text();
  input.solution_format = SolFormat->currentIndex();
  input.lat_lon_format = LatLonFormat->currentIndex();
  return input;
}

// ---- the two functions behind the library's show_message and report_progress

void TMainForm::ShowMessage(const QString& text) {
  // The colour is chosen from the shortened text by a case-sensitive search for "error": "error :
  // no output file" is red, "done" is blue. A file name containing that word also turns the line
  // red.
  const QString shown = text.left(kMessageLimit);
  QPalette palette = Message->palette();
  palette.setColor(QPalette::WindowText,
                   shown.contains(QLatin1String("error")) ? QColor(Qt::red) : QColor(Qt::blue));
  Message->setPalette(palette);
  Message->setText(shown);
  // A long path can run past the line's width; the tooltip shows it whole.
  Message->setToolTip(shown);
  // The run keeps the thread busy: paint now, not when the event loop is back.
  Message->repaint();
}

int TMainForm::ReportProgress(int percent) {
  // Events go first: an Abort click or a close request handled here disables BtnExec, and the next
  // line sees it in the same call. Any other enabled control can also act here, in the middle of a
  // run.
  QCoreApplication::processEvents();
  // A disabled Execute button is the abort flag, and returning 1 passes the request to the run.
  // Nothing else may disable this button during a run, UpdateEnable included.
  if (!BtnExec->isEnabled()) return 1;
  Progress->setValue(percent);
  return 0;
}

// ---- enabling rules

void TMainForm::UpdateEnable() {
  // The rules follow list positions: mode 0 is Single, 1 DGPS, 2 Kinematic, 3 Static. DGPS
  // therefore opens frequencies, solution, reference file and reference position but not the
  // ambiguity settings; Kinematic and Static open those too. Disabling a control leaves its value
  // in place.
  const int mode = PosMode->currentIndex();
  const int solution = Solution->currentIndex();
  const int format = SolFormat->currentIndex();
  const bool relative = mode >= 1;
  const bool carrier_phase = mode >= 2;
  const bool reference_given = relative && RefPos->isChecked();

  Freq->setEnabled(relative);
  Solution->setEnabled(relative);
  RefPos->setEnabled(relative);
  InputFile[2]->setEnabled(relative);
  BtnInputFile[2]->setEnabled(relative);
  // Combined solutions (index 2) have no instantaneous ambiguity resolution; collect_options
  // repeats this condition and must change with it.
  InstAR->setEnabled(carrier_phase && (solution == 0 || solution == 1));
  ValidThresAR->setEnabled(carrier_phase);
  RefType1->setEnabled(reference_given);
  RefType2->setEnabled(reference_given);
  for (QLineEdit* box : RefPosBox) box->setEnabled(reference_given);
  // NMEA GGA prescribes its own time field and comma separators, so the time and separator choices
  // apply to the other two formats only. The degree format matters for Lat/Lon/Height alone.
  TimeFormat->setEnabled(format != 2);
  FieldSep->setEnabled(format != 2);
  LatLonFormat->setEnabled(format == 0);
  // While a run writes the solution file, To KML stays off whatever the rules
  // say: converting a half-written file would give a truncated track.
  BtnToKML->setEnabled(!running_ && (format == 0 || format == 1));
}

void TMainForm::PosModeChange() { UpdateEnable(); }
void TMainForm::SolutionChange() { UpdateEnable(); }
void TMainForm::RefPosClick() { UpdateEnable(); }
void TMainForm::SolFormatChange() { UpdateEnable(); }

// ---- reference position type

void TMainForm::select_reference_radio() {
  // Blocking both buttons' signals lets the selection go back without running a click handler,
  // which would otherwise be entered again from inside a failed conversion.
  const QSignalBlocker block1(RefType1);
  const QSignalBlocker block2(RefType2);
  (reference_type_ == 0 ? RefType1 : RefType2)->setChecked(true);
}

bool TMainForm::read_reference_boxes(std::array<double, 3>& values) {
  try {
    // On a failure at the second or third box the array is already partly filled, so callers use
    // it only when the result is true.
    for (int i = 0; i < 3; ++i) values[i] = text_to_float(RefPosBox[i]->text());
    return true;
  } catch (const ConversionError& error) {
    // The boxes and the type stay as they were, so the selected button must
    // too: otherwise the boxes would be read in the other type's units.
    select_reference_radio();
    prompts_.show_error(this, error.message());
    return false;
  }
}

void TMainForm::RefType1Click() {
  // reference_type_ records which units the boxes hold now: 0 degrees and metres, 1 ECEF metres.
  // Clicking the button of the current type returns here, since converting twice would corrupt the
  // position.
  if (reference_type_ != 1) return;
  std::array<double, 3> ecef{};
  if (!read_reference_boxes(ecef)) return;
  // Changed only after all boxes were read, so the type and the box contents stay in step when
  // reading fails.
  reference_type_ = 0;
  double geodetic[3];
  ecef_to_geodetic(ecef.data(), geodetic);
  // Nine decimals of a degree are about 0.1 mm on the ground (1e-9 x 111 km), in line with the
  // four decimals used for metres. Switching back and forth thus costs only rounding of that size.
  RefPosBox[0]->setText(format_number("%.9f", geodetic[0] * RAD_TO_DEG));
  RefPosBox[1]->setText(format_number("%.9f", geodetic[1] * RAD_TO_DEG));
  RefPosBox[2]->setText(format_number("%.4f", geodetic[2]));
}

void TMainForm::RefType2Click() {
  if (reference_type_ != 0) return;
  std::array<double, 3> values{};
  if (!read_reference_boxes(values)) return;
  reference_type_ = 1;
  // The library works in radians, the boxes in degrees; the height stays in metres. Boxes of 0, 0,
  // 0 become X equal to the ellipsoid's equatorial radius, with Y and Z zero.
  const double geodetic[3] = {values[0] * DEG_TO_RAD, values[1] * DEG_TO_RAD, values[2]};
  double ecef[3];
  geodetic_to_ecef(geodetic, ecef);
  for (int i = 0; i < 3; ++i) RefPosBox[i]->setText(format_number("%.4f", ecef[i]));
}

// ---- file buttons

void TMainForm::choose_input_file(QComboBox* box, int filter) {
  const QString chosen = prompts_.open_file(this, box->currentText(), kOpenFilters, filter);
  // An empty result means nothing was chosen and keeps the old text. The new name goes only into
  // the edit text; the history is updated after a run.
  if (!chosen.isEmpty()) box->setEditText(chosen);
}

void TMainForm::BtnInputFile1Click() { choose_input_file(InputFile[0], 0); }
// The navigation button lets the user choose several files; they are listed
// in the box separated by ';'.
void TMainForm::BtnInputFile2Click() {
  QComboBox* box = InputFile[1];
  // The chooser starts from the first listed file; value(0) gives an empty string when the box
  // lists none. The chosen files replace the whole list rather than being added to it.
  const QString initial = navigation_names(box->currentText()).value(0);
  const QStringList chosen = prompts_.open_files(this, initial, kOpenFilters, 1);
  if (!chosen.isEmpty()) box->setEditText(chosen.join(QStringLiteral(";")));
}
void TMainForm::BtnInputFile3Click() { choose_input_file(InputFile[2], 0); }

void TMainForm::BtnOutputFileClick() {
  const QString chosen = prompts_.save_file(this, OutputFile->currentText(), kSaveFilters);
  if (!chosen.isEmpty()) OutputFile->setEditText(chosen);
}

// ---- Execute

ProcOptions TMainForm::collect_options() const {
  // Translates the controls into engine options and throws ConversionError at the first box that
  // holds no number. Ranges are not judged here; BtnExecClick passes the result to range_error.
  ProcOptions options;
  options.mode = PosMode->currentIndex();
  // Index 0 is L1 alone and index 1 is L1+L2, giving 1 or 2 frequencies.
  options.frequency_count = Freq->currentIndex() + 1;
  options.solution_type = Solution->currentIndex();
  options.elevation_mask_deg = text_to_float(ElMask->text());
  options.validation_threshold = text_to_float(ValidThresAR->text());
  // The list keeps its selection while disabled, so the enabling condition is tested again:
  // Kinematic with Combined and "ON" still gives 0.
  options.instantaneous_ar = (options.mode >= 2 && InstAR->currentIndex() != 0 &&
                              (options.solution_type == 0 || options.solution_type == 1))
                                 ? 1
                                 : 0;
  options.reference_position = {0.0, 0.0, 0.0};
  if (RefPos->isChecked()) {
    std::array<double, 3> values{};
    for (int i = 0; i < 3; ++i) values[i] = text_to_float(RefPosBox[i]->text());
    // The engine is given ECEF metres whichever type is selected, so only type 0 is converted. An
    // unticked RefPos leaves the three zeros.
    if (reference_type_ != 0) {
      options.reference_position = values;
    } else {
      const double geodetic[3] = {values[0] * DEG_TO_RAD, values[1] * DEG_TO_RAD, values[2]};
      geodetic_to_ecef(geodetic, options.reference_position.data());
    }
  }
  // The three list entries give (time_utc, time_calendar) as (0, 0) for GPST seconds, (0, 1) for
  // GPST clock time and (1, 2) for UTC clock time.
  options.time_utc = TimeFormat->currentIndex() > 1 ? 1 : 0;
  options.time_calendar = TimeFormat->currentIndex();
  options.time_decimals = 3;
  options.output_format = SolFormat->currentIndex();
  options.lat_lon_dms = LatLonFormat->currentIndex();
  const QString separator = FieldSep->text().left(kFieldSeparatorLimit);
  options.field_separator = separator.isEmpty() ? std::string(" ") : separator.toStdString();
  // Each ticked box sets its system's bit; a result of 0 means no system and is refused by
  // range_error.
  options.systems = 0;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (SystemBox[s]->isChecked()) options.systems |= system_bit(static_cast<GnssSystem>(s));
  }
  return options;
}

QString TMainForm::range_error(const ProcOptions& options) const {
  if (options.systems == 0) return QStringLiteral("error : no system ticked");
  // Written as "not inside the range" so that a NaN, which fails every comparison, is refused as
  // well. The checks below use the same form.
  if (!(options.elevation_mask_deg >= 0.0 && options.elevation_mask_deg <= 90.0)) {
    return QStringLiteral("error : Elev Mask (deg) must be 0 to 90");
  }
  // The threshold counts only where ambiguities are fixed; below 1 the
  // engine never fixes, which 0 (float only) says plainly.
  if (options.mode >= 2 && options.validation_threshold != 0.0 &&
      !(options.validation_threshold >= 1.0)) {
    // With the carrier-phase modes, 0 and 3 pass while 0.5 ends here. In Single and DGPS the
    // threshold is not checked.
    return QStringLiteral("error : Valid Thres of AR must be 0 (float only) or at least 1");
  }
  if (options.mode >= 1 && RefPos->isChecked() && reference_type_ == 0) {
    // Only degrees have limits to check, so ECEF boxes are skipped. collect_options has already
    // parsed these same texts. Longitude is accepted in both conventions: -10 and 350 pass, 361
    // does not.
    const double latitude = text_to_float(RefPosBox[0]->text());
    const double longitude = text_to_float(RefPosBox[1]->text());
    if (!(latitude >= -90.0 && latitude <= 90.0)) {
      return QStringLiteral("error : reference latitude (deg) must be -90 to 90");
    }
    if (!(longitude >= -180.0 && longitude <= 360.0)) {
      return QStringLiteral("error : reference longitude (deg) must be -180 to 360");
    }
  }
  return QString();
}

void TMainForm::set_running(bool running) {
  // Set before the buttons change so that UpdateEnable, which a changed list can trigger during
  // the run, keeps To KML off.
  running_ = running;
  BtnExec->setText(running ? kAbortCaption : kExecuteCaption);
  // Clears the abort flag at both ends of a run: a leftover from an earlier abort would stop the
  // new run at its first progress report, and the button must be usable again afterwards.
  BtnExec->setEnabled(true);
  BtnExit->setEnabled(!running);
  BtnView->setEnabled(!running);
  BtnPlot->setEnabled(!running);
  BtnToKML->setEnabled(!running);
}

// Every check and question comes before set_running(true), so the early returns leave the window
// idle with nothing to undo. From there on control must reach set_running(false), or the button
// would stay on Abort.
void TMainForm::BtnExecClick() {
  // 1. A click during a run (served by report_progress) is the abort request.
  if (BtnExec->text() == kAbortCaption) {
    // This is a nested call, made from ReportProgress while the outer BtnExecClick waits for its
    // run. It only raises the flag; the outer call does the cleaning up.
    BtnExec->setEnabled(false);
    return;
  }

  // 2. Options; a box without a number ends the click with the error box.
  // A value outside its range runs nothing either; the message says which.
  ProcOptions options;
  QString out_of_range;
  try {
    options = collect_options();
    // Kept inside the try because range_error parses box texts too and can throw the same error.
    out_of_range = range_error(options);
  } catch (const ConversionError& error) {
    prompts_.show_error(this, error.message());
    return;
  }
  if (!out_of_range.isEmpty()) {
    ShowMessage(out_of_range);
    return;
  }

  // 3. Input files: rover, navigation (one or more separated by ';'; derived
  // from the rover name when the box is empty), reference in the relative
  // modes.
  const QString rover = InputFile[0]->currentText();
  if (rover.isEmpty()) {
    ShowMessage(QStringLiteral("error : no rover obs file"));
    return;
  }
  // The order is rover, navigation files, then reference. Two navigation names in Kinematic mode
  // give four entries, with the reference last; Single mode adds no reference even if its box
  // holds a name.
  std::vector<std::string> inputs = {native_path(rover)};
  const QStringList navigation = navigation_names(InputFile[1]->currentText());
  if (navigation.isEmpty()) inputs.push_back(derived_navigation_path(native_path(rover)));
  for (const QString& name : navigation) inputs.push_back(native_path(name));
  if (options.mode >= 1) {
    const QString reference = InputFile[2]->currentText();
    if (reference.isEmpty()) {
      ShowMessage(QStringLiteral("error : no ref obs file"));
      return;
    }
    inputs.push_back(native_path(reference));
  }

  // 4. Output file.
  const QString output = OutputFile->currentText();
  if (output.isEmpty()) {
    ShowMessage(QStringLiteral("error : no output file"));
    return;
  }

  // An output that is one of the inputs under any name would destroy that
  // input: refused before the overwrite question, which would only invite
  // the user to say OK.
  if (const std::string* input = input_replaced_by(native_path(output), inputs)) {
    ShowMessage(QStringLiteral("error : output file is an input file : %1")
                    .arg(QFile::decodeName(QByteArray::fromStdString(*input))));
    return;
  }

  // 5., 6. Clear the message line; ask before overwriting an existing file.
  ShowMessage(QString());
  {
    QFile probe(output);
    if (probe.open(QIODevice::ReadOnly)) {
      // Closed before the question and the run, so this handle is not held while the output is
      // written. Declining leaves the file untouched and the window idle.
      probe.close();
      if (!prompts_.confirm(this, QStringLiteral("File exists. Overwrite it?"))) return;
    }
  }

  // 7. Running state.
  set_running(true);
  // This exact text has to be in place before the run starts, since the comparison after it
  // decides whether the run left a message of its own.
  ShowMessage(kProcessing);

  // 8. The run; the window is served through report_progress meanwhile.
  int result = -1;
  // If an exception ends the run, result keeps its -1 and the histories are left as they were.
  // Catching it here also lets the code below bring the window back to idle.
  try {
    result = process_run_(options, inputs, native_path(output));
  } catch (const std::exception& error) {
    prompts_.show_error(this, QString::fromLocal8Bit(error.what()));
  }

  // 9. Histories, also after an aborted run (it returns 0 too).
  if (result == 0) {
    for (QComboBox* box : InputFile) add_box_text_to_history(box);
    add_box_text_to_history(OutputFile);
  }

  // 10., 11.
  if (Message->text() == kProcessing) ShowMessage(QStringLiteral("done"));
  set_running(false);

  // A close asked for during the run was refused by closeEvent and is carried out now. It must
  // follow set_running(false), or closeEvent would refuse it again and wait for a run that has
  // ended.
  if (close_requested_) {
    close_requested_ = false;
    close();
  }
}

// Goes through closeEvent, so leaving by the button saves the settings just as the title bar's
// close box does.
void TMainForm::BtnExitClick() { close(); }

void TMainForm::BtnViewClick() {
  if (!text_viewer_) return;
  text_viewer_->show();
  text_viewer_->raise();
  text_viewer_->activateWindow();
  text_viewer_->LoadTextFile(OutputFile->currentText());
}

void TMainForm::BtnPlotClick() {
  if (!plot_window_) return;
  const KmlInput input = kml_input();
  SolutionForm form;
  // Only X/Y/Z-ECEF (index 1) sets the flag; Lat/Lon/Height and NMEA GGA both give 0.
  form.input_xyz = input.solution_format == 1 ? 1 : 0;
  form.input_dms = input.lat_lon_format;
  form.separators = input.field_separator.isEmpty() ? std::string(" ")
                                                    : input.field_separator.toStdString();
  plot_window_->show();
  plot_window_->raise();
  plot_window_->activateWindow();
  plot_window_->LoadSolutionFile(input.output_file, form);
}

void TMainForm::BtnToKMLClick() {
  // exec() does not return until the dialog closes. Its choices stay in its controls and reach the
  // settings file through save_settings.
  if (conv_dialog_) conv_dialog_->exec();
}

// ---- show and close

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show is the window manager restoring a minimised window,
  // not the window being shown by the program.
  if (!event->spontaneous()) FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run must return through the driver, which closes the solution
    // file: ask it to abort and close once BtnExecClick is back.
    close_requested_ = true;
    // Raises the same flag as an Abort click, so the next ReportProgress returns 1. Asking to
    // close again meanwhile merely repeats this.
    BtnExec->setEnabled(false);
    event->ignore();
    return;
  }
  // Saved while the controls still hold their values; a refused close does not get this far.
  FormClose();
  event->accept();
}

void TMainForm::FormShow() {
  load_settings();
  // Needed even though loading triggers handlers: signals fire only for values that change, so
  // settings equal to the current ones would leave the rules unapplied.
  UpdateEnable();
}

void TMainForm::FormClose() { save_settings(); }

// ---- settings file

void TMainForm::load_settings() {
  const QSettings ini(settings_path_, QSettings::IniFormat);
  // Reads a list position together with the list's item count, so the list must be filled before
  // its setting is read. The fallback is the position used when nothing is stored.
  const auto item = [&ini](const char* key, const QComboBox* box, int fallback) {
    return read_item_setting(ini, QStringLiteral("set/") + QLatin1String(key), box->count(),
                             fallback);
  };
  const auto text = [&ini](const QString& key, const QString& fallback) {
    return ini.value(QStringLiteral("set/") + key, fallback).toString();
  };

  // The fallback here is Kinematic, although the list is created showing Single, so a first start
  // without a settings file opens in Kinematic mode.
  PosMode->setCurrentIndex(item("posmode", PosMode, 2));
  Freq->setCurrentIndex(item("freq", Freq, 1));
  Solution->setCurrentIndex(item("solution", Solution, 0));
  ElMask->setText(text(QStringLiteral("elmask"), QStringLiteral("10")));
  InstAR->setCurrentIndex(item("instar", InstAR, 0));
  RefPos->setChecked(read_int_setting(ini, QStringLiteral("set/refpos"), 0) != 0);
  // The type first: selecting its radio button then finds nothing to convert.
  reference_type_ = read_int_setting(ini, QStringLiteral("set/reftype"), 0);
  (reference_type_ == 0 ? RefType1 : RefType2)->setChecked(true);
  for (int i = 0; i < 3; ++i) {
    RefPosBox[i]->setText(text(QStringLiteral("refpos%1").arg(i + 1), QStringLiteral("0")));
  }
  for (int i = 0; i < 3; ++i) {
    InputFile[i]->setEditText(text(QStringLiteral("inputfile%1").arg(i + 1), QString()));
  }
  SolFormat->setCurrentIndex(item("solformat", SolFormat, 0));
  TimeFormat->setCurrentIndex(item("timeformat", TimeFormat, 0));
  LatLonFormat->setCurrentIndex(item("latlonformat", LatLonFormat, 0));
  FieldSep->setText(text(QStringLiteral("fieldsep"), QString()));
  OutputFile->setEditText(text(QStringLiteral("outputfile"), QString()));
  // The systems as their RINEX letters ("GEC"); GPS where none is known.
  const QString systems = text(QStringLiteral("systems"), QStringLiteral("G"));
  // A stored "GEC" ticks GPS, Galileo and BeiDou. An empty stored text, as saved with every box
  // unticked, matches no letter and brings GPS back, so a loaded window has at least one system.
  bool any_system = false;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    const bool on = systems.contains(QChar(system_letter(static_cast<GnssSystem>(s))));
    SystemBox[s]->setChecked(on);
    any_system = any_system || on;
  }
  if (!any_system) SystemBox[0]->setChecked(true);

  const QString hist = QStringLiteral("hist");
  // Filling the lists after the edit texts is harmless because set_history_items puts the edit
  // text back; the newest history entry does not replace the stored file name.
  for (int i = 0; i < 3; ++i) {
    set_history_items(InputFile[i],
                      load_history(ini, hist, QStringLiteral("inputfile%1").arg(i + 1)));
  }
  set_history_items(OutputFile, load_history(ini, hist, QStringLiteral("outputfile")));

  if (conv_dialog_) {
    ConvSettings conv;
    const auto conv_item = [&ini](const char* key, int item_count, int fallback) {
      return read_item_setting(ini, QStringLiteral("conv/") + QLatin1String(key), item_count,
                               fallback);
    };
    // The counts 6, 6 and 2 are the lengths of the lists built in TConvDialog::create_controls,
    // and the fallbacks match the defaults of ConvSettings. A colour added there needs its count
    // raised here.
    conv.track_color = conv_item("trackcolor", 6, 5);
    conv.point_color = conv_item("pointcolor", 6, 5);
    conv.output_alt = conv_item("outputalt", 2, 0);
    conv.add_offset = read_int_setting(ini, QStringLiteral("conv/addoffset"), 0) != 0;
    for (int i = 0; i < 3; ++i) {
      conv.offsets[i] =
          ini.value(QStringLiteral("conv/offset%1").arg(i + 1), QStringLiteral("0")).toString();
    }
    conv_dialog_->apply_settings(conv);
  }
}

void TMainForm::save_settings() {
  QSettings ini(settings_path_, QSettings::IniFormat);
  // The keys and their "set/" prefix must match those read in load_settings; a key renamed on one
  // side only falls back to its default at the next start.
  const auto set = [&ini](const QString& key, const QVariant& value) {
    ini.setValue(QStringLiteral("set/") + key, value);
  };
  set(QStringLiteral("posmode"), PosMode->currentIndex());
  set(QStringLiteral("freq"), Freq->currentIndex());
  set(QStringLiteral("solution"), Solution->currentIndex());
  set(QStringLiteral("elmask"), ElMask->text());
  set(QStringLiteral("instar"), InstAR->currentIndex());
  set(QStringLiteral("refpos"), RefPos->isChecked() ? 1 : 0);
  set(QStringLiteral("reftype"), reference_type_);
  for (int i = 0; i < 3; ++i) set(QStringLiteral("refpos%1").arg(i + 1), RefPosBox[i]->text());
  for (int i = 0; i < 3; ++i) {
    set(QStringLiteral("inputfile%1").arg(i + 1), InputFile[i]->currentText());
  }
  set(QStringLiteral("solformat"), SolFormat->currentIndex());
  set(QStringLiteral("timeformat"), TimeFormat->currentIndex());
  set(QStringLiteral("latlonformat"), LatLonFormat->currentIndex());
  set(QStringLiteral("fieldsep"), FieldSep->text());
  set(QStringLiteral("outputfile"), OutputFile->currentText());
  // The letters are joined without a separator, "GEC" for three ticked boxes, which is the form
  // load_settings searches letter by letter.
  QStringList systems;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (SystemBox[s]->isChecked()) systems.append(QChar(system_letter(static_cast<GnssSystem>(s))));
  }
  set(QStringLiteral("systems"), systems.join(QString()));

  // The drop-down items themselves are the history, so they are read back from the box. Text that
  // was typed but never used in a run is not among them; it is saved separately as the current
  // file name.
  const auto items = [](const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) entries.append(box->itemText(i));
    return entries;
  };
  const QString hist = QStringLiteral("hist");
  for (int i = 0; i < 3; ++i) {
    save_history(ini, hist, QStringLiteral("inputfile%1").arg(i + 1), items(InputFile[i]));
  }
  save_history(ini, hist, QStringLiteral("outputfile"), items(OutputFile));

  // Without an attached dialog its stored section is not touched, so earlier values survive.
  if (conv_dialog_) {
    const ConvSettings conv = conv_dialog_->settings();
    ini.setValue(QStringLiteral("conv/trackcolor"), conv.track_color);
    ini.setValue(QStringLiteral("conv/pointcolor"), conv.point_color);
    ini.setValue(QStringLiteral("conv/outputalt"), conv.output_alt);
    ini.setValue(QStringLiteral("conv/addoffset"), conv.add_offset ? 1 : 0);
    for (int i = 0; i < 3; ++i) {
      ini.setValue(QStringLiteral("conv/offset%1").arg(i + 1), conv.offsets[i]);
    }
  }
  // Writes the pending values to the file now, before the window goes away.
  ini.sync();
}

}  // namespace kinepost
