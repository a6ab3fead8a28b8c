// The settings file "kinepost.ini" and the file-name history lists.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QSettings;

namespace kinepost {

// Number of history entries read back at start; every entry is written.
inline constexpr int HISTORY_LOAD_LIMIT = 10;

// $XDG_CONFIG_HOME/kinepost.ini, or ~/.config/kinepost.ini when that
// variable is unset: the user's folder for configuration files.
QString default_settings_path();

// An integer setting: the stored decimal value, or `fallback` when the key is
// missing or holds no integer.
int read_int_setting(const QSettings& settings, const QString& key, int fallback);

// A list item number: like read_int_setting, and also `fallback` when the
// stored number is not an item of a list of `item_count` entries.
int read_item_setting(const QSettings& settings, const QString& key, int item_count, int fallback);

// Loads the history stored under section/base0 .. section/base9: every
// non-empty value in key order; missing or empty keys are skipped.
QStringList load_history(const QSettings& settings, const QString& section, const QString& base);

// Writes the whole list as section/base0 .. section/base(n-1). Keys of higher
// numbers from earlier sessions stay as they are.
void save_history(QSettings& settings, const QString& section, const QString& base,
                  const QStringList& entries);

// Puts `text` at the head of a history list (newest first), removing the
// first entry equal to it without regard to letter case, as file names are
// compared on the desktop systems this list was designed for. An empty text
// leaves the list unchanged.
QStringList add_to_history(const QStringList& entries, const QString& text);

// add_to_history on a combo box's items: the box then shows entry 0.
void add_box_text_to_history(QComboBox* box);

}  // namespace kinepost
