/*
 * Collects colours, altitude output and an optional offset, and passes them with the current
 * solution file to a conversion function. The file's name and format are fetched through source_
 * at the moment of Convert, so edits made in the main window before the dialog opened are seen.
 * The settings travel in and out as a ConvSettings, with offsets kept as text and parsed only when
 * converting.
 */
#include "gui/conv_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include "gui/controls.hpp"
#include "gui/number_text.hpp"
#include "kml/kml.hpp"

namespace kinepost {

TConvDialog::TConvDialog(std::function<KmlInput()> source, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),  // no close box
      source_(std::move(source)),
      prompts_(standard_prompts()),
      conversion_(convert_positions_to_kml) {
  setObjectName(QStringLiteral("ConvDialog"));
  setWindowTitle(QStringLiteral("Google Earth KLM Converter"));
  setFont(form_font());
  setFixedSize(245, 139);
  setModal(true);
  create_controls();
  // The offset boxes start enabled and no toggled signal has fired yet, so the rule is applied
  // once by hand, after the controls exist.
  UpdateEnable();
}

void TConvDialog::create_controls() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(0, 0, 245, 115);

  make_label(panel, "Label1", QStringLiteral("Track Color"), 10, 10);
  make_label(panel, "Label2", QStringLiteral("Points Color"), 10, 32);
  make_label(panel, "Label3", QStringLiteral("Output Altitude Info"), 10, 54);
  // List positions are passed to the conversion as its colour and altitude codes and are stored as
  // settings, so reordering items changes both. TMainForm::load_settings repeats the item counts
  // 6, 6 and 2.
  TrackColor = make_list(panel, "TrackColor", {"OFF", "White", "Green", "Orange", "Red", "Yellow"},
                         5, QRect(138, 6, 101, 21));
  PointColor = make_list(panel, "PointColor",
                         {"OFF", "White", "Green", "Orange", "Red", "By Q-Flag"}, 5,
                         QRect(138, 28, 101, 21));
  OutputAlt = make_list(panel, "OutputAlt", {"OFF", "ON"}, 0, QRect(138, 50, 101, 21));

  AddOffset = new QCheckBox(QStringLiteral("Add Offset : E/N/U (m)"), panel);
  AddOffset->setObjectName(QStringLiteral("AddOffset"));
  AddOffset->setGeometry(8, 74, 171, 17);
  const int offset_x[3] = {8, 86, 164};
  for (int i = 0; i < 3; ++i) {
    const QByteArray name = "Offset" + QByteArray::number(i + 1);
    Offset[i] =
        make_edit(panel, name.constData(), QStringLiteral("0"), QRect(offset_x[i], 90, 75, 21));
  }

  BtnConvert = make_button(this, "BtnConvert", QStringLiteral("Con&vert"), QRect(64, 116, 87, 21));
  BtnClose = make_button(this, "BtnClose", QStringLiteral("&Close"), QRect(152, 116, 87, 21));

  connect(AddOffset, &QCheckBox::toggled, this, &TConvDialog::AddOffsetClick);
  connect(BtnConvert, &QPushButton::clicked, this, &TConvDialog::BtnConvertClick);
  connect(BtnClose, &QPushButton::clicked, this, &TConvDialog::BtnCloseClick);
}

ConvSettings TConvDialog::settings() const {
  ConvSettings s;
  s.track_color = TrackColor->currentIndex();
  s.point_color = PointColor->currentIndex();
  s.output_alt = OutputAlt->currentIndex();
  s.add_offset = AddOffset->isChecked();
  for (int i = 0; i < 3; ++i) s.offsets[i] = Offset[i]->text();
  return s;
}

// The explicit ticking fires toggled only when the state changes; the boxes' enabling is already
// right otherwise. Offset texts are set without parsing, so a bad number shows up only at Convert.
void TConvDialog::apply_settings(const ConvSettings& s) {
  TrackColor->setCurrentIndex(s.track_color);
  PointColor->setCurrentIndex(s.point_color);
  OutputAlt->setCurrentIndex(s.output_alt);
  AddOffset->setChecked(s.add_offset);
  for (int i = 0; i < 3; ++i) Offset[i]->setText(s.offsets[i]);
}

void TConvDialog::UpdateEnable() {
  for (QLineEdit* edit : Offset) edit->setEnabled(AddOffset->isChecked());
}

void TConvDialog::AddOffsetClick() { UpdateEnable(); }

void TConvDialog::BtnCloseClick() { reject(); }

void TConvDialog::BtnConvertClick() {
  const KmlInput input = source_();
  if (input.output_file.isEmpty()) return;
  const QString separators = input.field_separator.isEmpty() ? QStringLiteral(" ")
                                                             : input.field_separator;

  // The boxes follow their caption, east / north / up; the conversion takes
  // its offset as north, east, up.
  double offset[3] = {0.0, 0.0, 0.0};
  if (AddOffset->isChecked()) {
    // All three boxes are parsed before any offset is stored, so a bad one stops the conversion as
    // a whole. East 1.5, north 2, up 0.3 is passed on as {2, 1.5, 0.3}. With the box unticked the
    // texts are not read and the offset is zero.
    try {
      const double east = text_to_float(Offset[0]->text());
      const double north = text_to_float(Offset[1]->text());
      const double up = text_to_float(Offset[2]->text());
      offset[0] = north;
      offset[1] = east;
      offset[2] = up;
    } catch (const ConversionError& error) {
      prompts_.show_error(this, error.message());
      return;
    }
  }
  conversion_(QFile::encodeName(input.output_file).toStdString(), std::string(), offset,
              TrackColor->currentIndex(), PointColor->currentIndex(), input.solution_format,
              input.lat_lon_format, OutputAlt->currentIndex(), separators.toStdString());
  // Reached only once the conversion was called; the early returns above leave the dialog open for
  // correction.
  accept();
}

}  // namespace kinepost
