#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;

namespace platform {

// "Mytool" for /any/folder/MyTool.Beta.EXE: the file's own name, cut at its
// first ".", every character but the first in lower case (in Unicode, not only A-Z).
std::string ApplicationTitle(const std::string& programPath);

// The error report's text: a "." is appended when the message's last byte
// sorts after "." (so not after ".", "!", ",", "-", ")", a blank or a line break).
std::string ErrorReportText(const std::string& message);

// The application object: the title, the message loop, and the general error
// report for every exception a command lets escape.
class TApplication : public QApplication {
 public:
  // Where the window system cannot be reached, ends the program with one line
  // on standard error and `exitIfItCannotStart`.
  TApplication(int& argc, char** argv, int exitIfItCannotStart = 1);
  static TApplication& Instance() { return *static_cast<TApplication*>(QCoreApplication::instance()); }

  // Frees the forms it created, newest first, and clears their references.
  ~TApplication() override;

  const std::string& Title() const { return title_; }
  void Initialize() {}
  // Creates a form that the application owns and frees at its end, and sets
  // `reference` to it; the first form created becomes the main window.
  template <class Form>
  void CreateForm(Form*& reference) {
    auto form = std::make_unique<Form>();
    reference = form.get();
    forms_.push_back({std::move(form), [&reference] { reference = nullptr; }});
    if (mainForm_ == nullptr) mainForm_ = reference;
  }
  // Shows the main window and runs the message loop; the exit code.
  int Run();

  // Runs a command; an exception it lets escape goes to the error report.
  void Execute(const std::function<void()>& command);
  // The general error report: EAbort is dropped, anything else is shown in a
  // message box with the error icon under the application title.
  void HandleException(std::exception_ptr error);
  // The last-resort report of a failure before the message loop: a box
  // captioned "Application Error"; returns the exit code 1.
  int ReportStartupFailure(const std::exception& error);
  // A command line that cannot be taken, shown to whoever started the
  // program without a terminal (a file manager): a box under the title with
  // the error icon. Returns the exit code 2.
  int ReportUsageError(const std::string& text);

  // The backstop: nothing thrown by an event handler crosses the event loop.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  struct OwnedForm {
    std::unique_ptr<QWidget> form;
    std::function<void()> clearReference;
  };
  std::string title_;
  std::vector<OwnedForm> forms_;
  QWidget* mainForm_ = nullptr;
};

// Binds a click to a command that runs under the error report.
void OnClick(QAbstractButton* button, std::function<void()> command);
void OnClick(QAction* item, std::function<void()> command);

enum TCursor { crDefault = 0, crHourGlass = -11 };

// The screen's cursor: anything but crDefault shows over every window of the
// application until crDefault is set again.
class TScreen {
 public:
  void SetCursor(TCursor cursor);
  TCursor Cursor() const { return cursor_; }

 private:
  TCursor cursor_ = crDefault;
};

extern TScreen Screen;

// Shows a cursor for its own lifetime and puts the one before it back on
// every way out, also when an exception leaves the scope.
class TCursorScope {
 public:
  explicit TCursorScope(TCursor cursor) : before_(Screen.Cursor()) { Screen.SetCursor(cursor); }
  ~TCursorScope() { Screen.SetCursor(before_); }
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;

 private:
  TCursor before_;
};

}  // namespace platform
