// The display dialog on a composed pair (two pictures given, 16-bit TIFF
// pages of 25 MP by display_bench.sh), on the offscreen platform, driven by
// its setters as its controls drive it:
// - one change of LO, from the call to the upper picture repainted, against
//   the same pair loaded and composed by "load files";
// - a slider dragged: a change every 10 ms, and from the last to the
//   picture repainted, with the longest the window waited in any call;
// - the peak resident memory of it all against the composition's bytes.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/forms/application.h"
#include "tests/ui/dialog_driver.h"
#include "ui/mirvane_unit.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The peak resident memory of this process, as the kernel counts it.
double PeakMiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  double kib = 0;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) std::sscanf(line, "VmHWM: %lf", &kib);
  if (status != nullptr) std::fclose(status);
  return kib / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: display_bench TRANSPARENT FLUORESCENCE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  platform::TApplication app(argc, argv);
  MirvaneUnit::TAddForm form;
  form.show();

  std::vector<double> loads;
  const auto load = [&] {
    DialogDriver driver;
    Clock::time_point confirmed;
    driver.Then(DialogDriver::Open(argv[1])).Then([&](QWidget* w) {
      confirmed = Clock::now();
      DialogDriver::Open(argv[2])(w);
    });
    driver.Run([&] { form.Button1Click(nullptr); });
    form.Image1->repaint();
    loads.push_back(Ms(Clock::now() - confirmed));
  };
  load();

  form.displayrangeandcolour1->trigger();
  MirvaneUnit::TDisplayForm* dialog = form.DisplayForm;
  bool drawn = false;
  platform::TPicture& upper = form.Image1->Picture();
  const auto shown = upper.OnChange;
  upper.OnChange = [&] {
    shown();
    drawn = true;
  };
  // One change at a time, each waited for.
  std::vector<double> changes;
  for (int i = 0; i < 15; ++i) {
    drawn = false;
    const auto start = Clock::now();
    dialog->SetLo(MirvaneUnit::TDisplayForm::kTransparent, 100 + 20 * i);
    if (!QTest::qWaitFor([&] { return drawn; }, 10000)) return std::fprintf(stderr, "a change was never drawn\n"), 1;
    form.Image1->repaint();
    changes.push_back(Ms(Clock::now() - start));
  }
  // A drag: a change every 10 ms, the events of the window handled between them.
  std::vector<double> lasts, longestCall;
  for (int drag = 0; drag < 5; ++drag) {
    double longest = 0;
    Clock::time_point last;
    for (int i = 0; i < 30; ++i) {
      if (i > 0) QTest::qWait(10);
      drawn = false;
      last = Clock::now();
      dialog->SetLo(MirvaneUnit::TDisplayForm::kTransparent, 400 + 10 * i + drag);
      longest = std::max(longest, Ms(Clock::now() - last));
    }
    // Only the newest change's drawing reports.
    if (!QTest::qWaitFor([&] { return drawn; }, 10000)) return std::fprintf(stderr, "a drag was never drawn\n"), 1;
    form.Image1->repaint();
    lasts.push_back(Ms(Clock::now() - last));
    longestCall.push_back(longest);
  }

  const double composition = double(upper.Width()) * upper.Height() * 3 / 1048576;
  const double peak = PeakMiB();
  // A new load replaces the pair: its peak, from here.
  std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
  const bool resetPeak = reset != nullptr && std::fputs("5", reset) >= 0 && std::fclose(reset) == 0;
  load();
  load();
  const double reloadPeak = PeakMiB();
  std::printf("load files (second answer to painted): median %.0f ms\n", Median(loads));
  std::printf("one change of LO to the picture repainted: median %.0f ms, slowest %.0f ms (%zu changes)\n", Median(changes),
              *std::max_element(changes.begin(), changes.end()), changes.size());
  std::printf("a drag of 30 changes 10 ms apart: last change to repainted median %.0f ms; longest call %.2f ms\n",
              Median(lasts), *std::max_element(longestCall.begin(), longestCall.end()));
  std::printf("composition %.1f MiB, peak resident %.1f MiB (%.2f x the composition)\n", composition, peak, peak / composition);
  if (resetPeak) std::printf("two more loads of the pair: peak resident %.1f MiB (%.2f x)\n", reloadPeak, reloadPeak / composition);
  return 0;
}
