// Window tests run on Qt's offscreen platform inside the real application object.
#include <gtest/gtest.h>

#include "platform/forms/application.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform says so for every window; only that is dropped.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
    if (!message.startsWith("This plugin does not support")) fprintf(stderr, "%s\n", qPrintable(message));
  });
  platform::TApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
