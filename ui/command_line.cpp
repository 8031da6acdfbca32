#include "ui/command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <cstdio>

namespace MirvaneUnit {

namespace {

const char* const kUsage = "usage: mirvane [TRANSPARENT [FLUORESCENCE]]\n";
const char* const kHelp =
    "\n"
    "Adds the red of each pixel of a fluorescence picture to the red of the\n"
    "transmitted-light (transparent) picture at the same place, and shows the\n"
    "composition. Both are BMP files.\n"
    "\n"
    "With two pictures, both are loaded as \"load files\" loads them and composed;\n"
    "with one, it is loaded as the transparent picture and the fluorescence\n"
    "picture is asked for. A name starting with - needs -- before it.\n"
    "\n"
    "  -h, --help     print this and exit\n"
    "  --version      print the version and exit\n";

int UsageError(const std::string& what) {
  std::fprintf(stderr, "mirvane: %s\n%sTry 'mirvane --help' for more.\n", what.c_str(), kUsage);
  return 2;
}

}  // namespace

std::variant<std::vector<std::string>, int> ParseCommandLine(int argc, char** argv) {
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, ""), version("version", "");
  parser.addOptions({help, version});
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // An argument that looks like an option but is none, named as it was written.
  for (qsizetype i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    const QString& a = arguments[i];
    if (a.startsWith('-') && a != "-" && a != "-h" && a != "--help" && a != "--version")
      return UsageError("unknown option " + a.toStdString() + " (a file name starting with - needs -- before it)");
  }
  if (!parser.parse(arguments)) return UsageError(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::puts("mirvane " MIRVANE_VERSION);
    return 0;
  }
  const QStringList pictures = parser.positionalArguments();
  if (pictures.size() > 2) return UsageError("too many arguments: expected [TRANSPARENT [FLUORESCENCE]]");
  std::vector<std::string> paths;
  for (const QString& picture : pictures)
    paths.push_back(QDir::cleanPath(QDir::current().absoluteFilePath(picture)).toLocal8Bit().toStdString());
  return paths;
}

}  // namespace MirvaneUnit
