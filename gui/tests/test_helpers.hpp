// Shared pieces of the desktop tests: the program's windows on a settings
// file in a temporary folder, modal prompts answered without a dialog, and a
// stand-in for the processing run.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "common/records.hpp"
#include "gui/user_prompts.hpp"
#include "gui/windows.hpp"

namespace kinepost::testing {

// Finds a control by its object name; a missing control ends the test
// program, since every later check would be meaningless.
template <typename T>
T* control(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("control %s not found", name);
  return found;
}

inline QStringList items_of(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items.append(box->itemText(i));
  return items;
}

// Hands the next modal window of type T to `answer` as soon as it is up, from
// a timer polling the event loop, so that a test can look at and close a
// box or dialog that blocks the handler under test. The poll ends with the
// returned timer: keep it until the handler has returned.
template <typename T, typename Answer>
[[nodiscard]] std::unique_ptr<QTimer> answer_next_modal(Answer answer) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(5);
  QTimer* raw = timer.get();
  QObject::connect(raw, &QTimer::timeout, [raw, answer] {
    if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
      raw->stop();
      answer(modal);
    }
  });
  timer->start();
  return timer;
}

// Answers the windows' questions and dialogs as told, and records them.
struct PromptLog {
  bool confirm_answer = true;
  QString file_answer;  // empty = the dialog was cancelled
  QStringList questions;
  QStringList errors;
  struct FileCall {
    QString initial;
    QStringList filters;
    int selected = -1;
  };
  std::vector<FileCall> open_calls;
  std::vector<FileCall> save_calls;

  UserPrompts prompts() {
    UserPrompts p;
    p.confirm = [this](QWidget*, const QString& question) {
      questions.append(question);
      return confirm_answer;
    };
    p.show_error = [this](QWidget*, const QString& text) { errors.append(text); };
    p.open_file = [this](QWidget*, const QString& initial, const QStringList& filters,
                         int selected) {
      open_calls.push_back({initial, filters, selected});
      return file_answer;
    };
    // Several files: file_answer split at ';' (as the navigation box lists them).
    p.open_files = [this](QWidget*, const QString& initial, const QStringList& filters,
                          int selected) {
      open_calls.push_back({initial, filters, selected});
      return file_answer.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    };
    p.save_file = [this](QWidget*, const QString& initial, const QStringList& filters) {
      save_calls.push_back({initial, filters, -1});
      return file_answer;
    };
    return p;
  }
};

// A processing run that records its arguments. With `steps` > 0 it reports
// progress that many times (1 % each) and, when the window answers abort,
// shows "aborted" and returns 0 as the driver does; then it returns `result`
// after showing `message` (when not empty).
struct FakeRun {
  int result = 0;
  std::string message;
  int steps = 0;
  int calls = 0;
  int progress_reports = 0;
  ProcOptions options;
  std::vector<std::string> inputs;
  std::string output;
  std::function<void()> during_run;  // called once at the start of the run

  ProcessRun run() {
    return
        [this](const ProcOptions& o, const std::vector<std::string>& in, const std::string& out) {
          ++calls;
          options = o;
          inputs = in;
          output = out;
          if (during_run) during_run();
          for (int i = 0; i < steps; ++i) {
            ++progress_reports;
            if (report_progress(i % 101) != 0) {
              show_message("aborted");
              return 0;
            }
          }
          if (!message.empty()) show_message("%s", message.c_str());
          return result;
        };
  }
};

// The three windows of one program start on a settings file of their own.
class TestWindows {
 public:
  TestWindows() : TestWindows(QString()) {}
  // ini: the settings file; empty = kinepost.ini in a fresh temporary folder.
  explicit TestWindows(const QString& ini)
      : path_(ini.isEmpty() ? dir_.filePath(QStringLiteral("kinepost.ini")) : ini) {
    windows_ = std::make_unique<KinepostWindows>(path_);
    windows_->set_prompts(log.prompts());
    windows_->main_form.set_process_run(run.run());
  }

  TMainForm& form() { return windows_->main_form; }
  TConvDialog& dialog() { return windows_->conv_dialog; }
  TTextViewer& viewer() { return windows_->text_viewer; }
  TPlotWindow& plot() { return windows_->plot_window; }
  const QString& ini_path() const { return path_; }
  QString file(const QString& name) const { return dir_.filePath(name); }

  template <typename T>
  T* main(const char* name) {
    return control<T>(&form(), name);
  }

  PromptLog log;
  FakeRun run;

 private:
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<KinepostWindows> windows_;
};

// Writes `text` to a file, replacing it.
inline void write_text_file(const QString& path, const QByteArray& text) {
  std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) qFatal("cannot write %s", qPrintable(path));
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), f);
  std::fclose(f);
}

}  // namespace kinepost::testing
