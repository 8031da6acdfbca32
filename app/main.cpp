// The program unit: the application object, its one window, the message loop.
#include <cstdio>
#include <variant>

#include "platform/forms/application.h"
#include "ui/command_line.h"
#include "ui/mirvane_unit.h"

int main(int argc, char** argv) {
  const auto given = MirvaneUnit::ParseCommandLine(argc, argv);  // before any window, without a display
  if (const int* exit = std::get_if<int>(&given)) return *exit;
  if (const auto* usage = std::get_if<platform::UsageError>(&given)) {
    std::fputs(MirvaneUnit::UsageErrorLines(usage->what).c_str(), stderr);  // first: no display may be reachable
    platform::TApplication Application(argc, argv, /*exitIfItCannotStart=*/2);
    return Application.ReportUsageError("mirvane: " + usage->what);
  }
  platform::TApplication Application(argc, argv);
  try {
    Application.Initialize();
    Application.CreateForm(MirvaneUnit::AddForm);
  } catch (const std::exception& e) {
    return Application.ReportStartupFailure(e);
  }
  MirvaneUnit::AddForm->LoadAtStart(std::get<MirvaneUnit::Start>(given));
  return Application.Run();
}
