// The program unit: the application object, its one window, the message loop.
#include "platform/forms/application.h"
#include "ui/mirvane_unit.h"

int main(int argc, char** argv) {
  platform::TApplication Application(argc, argv);
  try {
    Application.Initialize();
    Application.CreateForm(MirvaneUnit::AddForm);
  } catch (const std::exception& e) {
    return Application.ReportStartupFailure(e);
  }
  return Application.Run();
}
