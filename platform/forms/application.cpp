#include "platform/forms/application.h"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>

#include "core/text.h"
#include "platform/exceptions.h"

namespace platform {

TScreen Screen;

std::string ApplicationTitle(const std::string& programPath) {
  std::string name(core::FileNamePart(programPath));
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i) name[i] = core::AsciiLower(name[i]);
  return name;
}

std::string ErrorReportText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

namespace {

void ShowErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString())) {
  // No display name is set: Qt would append it to every window title.
}

TApplication::~TApplication() {
  mainForm_ = nullptr;
  while (!forms_.empty()) {
    forms_.back().clearReference();
    forms_.pop_back();
  }
}

int TApplication::Run() {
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
