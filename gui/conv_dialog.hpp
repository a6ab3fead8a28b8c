// TConvDialog: the dialog that turns the current solution file into a KML
// document for Google Earth.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "gui/user_prompts.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kinepost {

// What the dialog takes from the main window about the file to convert.
struct KmlInput {
  QString output_file;      // the solution file
  QString field_separator;  // its separator characters; empty = blanks
  int solution_format = 0;  // 0 lat/lon/height, 1 X/Y/Z-ECEF, 2 NMEA GGA
  int lat_lon_format = 0;   // 0 decimal degrees, 1 degrees minutes seconds
};

// The dialog's seven stored settings (section "conv" of the settings file).
struct ConvSettings {
  int track_color = 5;  // "Yellow"
  int point_color = 5;  // "By Q-Flag"
  int output_alt = 0;   // "OFF"
  bool add_offset = false;
  std::array<QString, 3> offsets{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
};

// The conversion called by Convert; the library's convert_positions_to_kml
// unless a test replaces it. offset: north, east, up (m).
using KmlConversion =
    std::function<void(const std::string& input_path, const std::string& output_path,
                       const double* offset, int track_color, int point_color, int input_xyz,
                       int input_dms, int output_altitude, const std::string& separators)>;

class TConvDialog : public QDialog {
  Q_OBJECT

 public:
  // source: reads the main window's file name and format settings at each
  // Convert. parent: the main window, over whose centre the dialog opens.
  explicit TConvDialog(std::function<KmlInput()> source, QWidget* parent = nullptr);

  ConvSettings settings() const;
  // Puts stored settings into the controls (ticking AddOffset runs
  // AddOffsetClick, as a click would).
  void apply_settings(const ConvSettings& settings);

  void set_prompts(UserPrompts prompts) { prompts_ = std::move(prompts); }
  void set_conversion(KmlConversion conversion) { conversion_ = std::move(conversion); }

 public slots:
  // Offset1..3 are enabled exactly when AddOffset is ticked.
  void UpdateEnable();
  void AddOffsetClick();
  void BtnCloseClick();
  // One conversion of the main window's output file, then the dialog closes
  // whatever the conversion reported. Stops before converting, with the
  // dialog left open, when the output file name is empty or (offsets ticked)
  // an offset box holds no number; the latter shows the conversion error box.
  void BtnConvertClick();

 private:
  void create_controls();

  std::function<KmlInput()> source_;
  UserPrompts prompts_;
  KmlConversion conversion_;

  QComboBox* TrackColor = nullptr;
  QComboBox* PointColor = nullptr;
  QComboBox* OutputAlt = nullptr;
  QCheckBox* AddOffset = nullptr;
  std::array<QLineEdit*, 3> Offset{};
  QPushButton* BtnConvert = nullptr;
  QPushButton* BtnClose = nullptr;
};

}  // namespace kinepost
