#include "platform/forms/application.h"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/text.h"
#include "platform/decode/helper.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/leftovers.h"

namespace platform {

TScreen Screen;

std::string ApplicationTitle(const std::string& programPath) {
  std::string name(core::FileNamePart(programPath));
  name = name.substr(0, name.find('.'));
  // In Unicode: every character after the first in lower case, the first as it is.
  const QString title = QString::fromUtf8(name.data(), qsizetype(name.size()));
  if (title.isEmpty()) return name;
  const qsizetype first = title.at(0).isHighSurrogate() && title.size() > 1 ? 2 : 1;
  return (title.left(first) + title.mid(first).toLower()).toUtf8().toStdString();
}

std::string ErrorReportText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

namespace {

// While the application object is being made, Qt ends the process itself when
// the window system cannot be reached (no display): abort, exit code 134.
// Its report becomes ours: one line and exit code 1.
std::string firstStartupWarning;
QtMessageHandler handlerBefore = nullptr;
int exitIfNoStart = 1;

void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const std::string reason =
        firstStartupWarning.empty() ? message.section(u'\n', 0, 0).toStdString() : firstStartupWarning;
    std::fprintf(stderr, "Application Error: the program cannot start: %s\n", reason.c_str());
    std::_Exit(exitIfNoStart);
  }
  if (type != QtDebugMsg && type != QtInfoMsg && firstStartupWarning.empty()) firstStartupWarning = message.toStdString();
  if (handlerBefore != nullptr) {
    handlerBefore(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

int& BeforeTheApplication(int& argc, int exitIfItCannotStart) {
  exitIfNoStart = exitIfItCannotStart;
  handlerBefore = qInstallMessageHandler(StartupMessages);
  return argc;
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // a file name is shown as it stands, never as markup
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv, int exitIfItCannotStart)
    : QApplication(BeforeTheApplication(argc, exitIfItCannotStart), argv),
      title_(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString())) {
  qInstallMessageHandler(handlerBefore);  // whatever handled messages before, from here on
  // No display name is set: Qt would append it to every window title.
  EndOnSignalsWithoutLeftovers();  // a save cut short by a signal leaves no temporary file
  // While a load waits for the decoding helper the window paints and shows
  // the busy cursor; it takes no input, so the load stays one command.
  decode::SetWhileWaiting([](bool waiting) {
    static std::optional<TCursorScope> busy;
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    if (!waiting) return busy.reset();
    if (!busy) busy.emplace(crHourGlass);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
}

TApplication::~TApplication() {
  mainForm_ = nullptr;
  while (!forms_.empty()) {
    forms_.back().clearReference();
    forms_.pop_back();
  }
}

int TApplication::Run() {
  // Icons and metafiles load, and preview in the open dialog, without waiting for a helper to start.
  const decode::HelperReady ready;
  if (mainForm_ != nullptr) mainForm_->show();
  return exec();
}

void TApplication::Execute(const std::function<void()>& command) {
  try {
    command();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::bad_alloc&) {
    ShowErrorBox(title_, ErrorReportText("Out of memory"));
  } catch (const std::exception& e) {
    ShowErrorBox(title_, ErrorReportText(e.what()));
  } catch (...) {
    ShowErrorBox(title_, ErrorReportText("Unknown error"));
  }
}

int TApplication::ReportStartupFailure(const std::exception& error) {
  ShowErrorBox("Application Error", error.what());
  return 1;
}

int TApplication::ReportUsageError(const std::string& text) {
  ShowErrorBox(title_, text);
  return 2;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

void OnClick(QAbstractButton* button, std::function<void()> command) {
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [command = std::move(command)] { TApplication::Instance().Execute(command); });
}

void OnClick(QAction* item, std::function<void()> command) {
  QObject::connect(item, &QAction::triggered, item,
                   [command = std::move(command)] { TApplication::Instance().Execute(command); });
}

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  if (cursor_ != crDefault) QGuiApplication::restoreOverrideCursor();
  if (cursor != crDefault) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  cursor_ = cursor;
}

}  // namespace platform
