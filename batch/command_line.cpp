/*
 * Turns the arguments into a CommandLine to carry out, or into the exit code of a run that ends at
 * once. ParseCommandLine has the platform's parser split the arguments, answers help and version,
 * then fills one CommandLine: plain flags first, then TakeMapping, TakeOutput and TakeScan, and at
 * last the source of the pairs from SourceOf. Each complaint goes through UsageError, whose exit
 * code travels up as the variant's int or as a filled optional, so the first one found ends the
 * parse. The steps depend on their order: TakeScan judges the ranges that TakeMapping stored, and
 * the naming suffix and the last --shard check need the source to be known.
 */
#include "batch/command_line.h"

#include <array>
#include <utility>
#include <cstdio>
#include <stdexcept>

#include "batch/scan.h"
#include "core/overlay_colour.h"
#include "core/text.h"
#include "platform/program/picture_options.h"
#include "platform/graphics/limits.h"
#include "platform/program/command_line.h"

namespace batch {

namespace {

// Must end in a newline: UsageError prints its own last line straight after it. The help output is
// handed the same text.
const char* const kShortUsage =
    "usage: mirvane-batch [OPTION]... TRANSPARENT FLUORESCENCE [OUTPUT]\n"
    "       mirvane-batch [OPTION]... --list FILE\n"
    "       mirvane-batch [OPTION]... --pair T_SUFFIX F_SUFFIX DIR...\n"
    "       mirvane-batch [OPTION]... --channels T,F FILE...|--list FILE|--suffix SUFFIX DIR...\n"
    "       mirvane-batch --scan [OPTION]... PAIRS AS ABOVE | HISTOGRAMS_FILE...\n";

// Starts with an empty line because it is handed over together with kShortUsage. The limit of
// --jobs is written out here as a number while Jobs tests platform::limits::kMaxSavesAtOnce, so
// the two have to change together.
const char* const kHelp =
    "\n"
    "Adds the red of each fluorescence pixel to the red of the transparent pixel\n"
    "at the same place, saturating at 255, and writes the composition. BMP\n"
    "pictures and TIFF pages compose.\n"
    "\n"
    "OUTPUT is JPEG when its path contains \"jpg\" in any letter case, then TIFF for a\n"
    "name ending in .tif or .tiff, PNG for .png (8-bit RGB, with the pixel size and\n"
    "how it was made), otherwise BMP in the depth the transparent picture was read;\n"
    "without it, NAME-Add.bmp beside the transparent picture. A name starting with\n"
    "- needs -- before it.\n"
    "Names are taken byte for byte, in any encoding.\n"
    "\n"
    "  --list FILE      one pair a line: TRANSPARENT<tab>FLUORESCENCE[<tab>OUTPUT];\n"
    "                   blank lines and lines starting with # are skipped; relative\n"
    "                   paths are taken from the list file's folder; - reads the list\n"
    "                   from standard input (relative paths from the current folder);\n"
    "                   the list is UTF-8 text (a byte-order mark is passed over)\n"
    "  --pair T_SUFFIX F_SUFFIX DIR...\n"
    "                   every pair in the folders whose names differ only in these\n"
    "                   endings (cell12.ch0.bmp and cell12.ch1.bmp for .ch0.bmp .ch1.bmp),\n"
    "                   written beside the transparent picture; a picture of either\n"
    "                   kind without its partner fails, and so does a folder where\n"
    "                   no name ends in T_SUFFIX; other files are passed over\n"
    "  --channels T,F   both pictures from one file: channel T the transparent and\n"
    "                   channel F the fluorescence picture (from 0, as OME counts\n"
    "                   them), at the first Z and time point (or --plane's); each\n"
    "                   FILE, each line of --list (FILE[<tab>OUTPUT]) or each file of\n"
    "                   --suffix gives a pair\n"
    "                   written to NAME-Add.bmp beside it. A channel's page is found\n"
    "                   from OME-XML, else an ImageJ description, else a page a channel;\n"
    "                   an OME set's other files (its OME-XML's, a plane's) are opened\n"
    "                   by plain name in the same folder only\n"
    "  --plane Z[,T]    read both pictures at Z-plane Z and time point T of their\n"
    "                   stacks (from 0; default 0,0): from OME-XML, else an ImageJ\n"
    "                   hyperstack's description, else a page a Z-plane\n"
    "  --project max    compose each picture's maximum over its Z-planes (at --plane's\n"
    "                   time point), read a plane at a time; grey whole numbers only\n"
    "  --suffix SUFFIX DIR...\n"
    "                   with --channels: every file in the folders whose name ends in\n"
    "                   SUFFIX (.ome.tif), sorted; a folder with none fails\n"
    "  --scan           compose nothing: count every sample of every TIFF picture of\n"
    "                   the pairs, one histogram per role, and print the plate's auto\n"
    "                   ranges as the options to pass (--range-t LO:HI --range-f LO:HI)\n"
    "                   on standard output, what was counted on standard error;\n"
    "                   --range auto:PERCENT sets the share saturated. Given files\n"
    "                   written by --scan-out, merges them instead\n"
    "  --scan-out FILE  with --scan: write the histograms to FILE (a new file;\n"
    "                   --overwrite replaces one), to be merged with those of the\n"
    "                   other shards by mirvane-batch --scan FILE...\n"
    "  -j, --jobs N     pairs composed at once (default: one per CPU this process\n"
    "                   may use: its affinity, as nproc prints it, lowered by a\n"
    "                   cgroup CPU quota); at most 1024\n"
    "  --shard K/N      compose only the pairs at positions K-1, K-1+N, ... of the run\n"
    "                   (list order, or sorted with --pair), N at most 1000000; lines\n"
    "                   that belong to no pair are reported by shard 1; --shard slurm/N\n"
    "                   takes K from a Slurm job array task (SLURM_ARRAY_TASK_ID, the\n"
    "                   array submitted as --array=1-N), so that a task resubmitted\n"
    "                   alone takes the same pairs; --shard slurm takes K and N from\n"
    "                   the array as it runs (SLURM_ARRAY_TASK_ID, _MIN, _COUNT)\n"
    "  --report FILE    one tab-separated line per pair as it ends: status, transparent,\n"
    "                   fluorescence, output, seconds, output bytes, messages, what\n"
    "                   was read of each picture (its kind, and a TIFF page's range\n"
    "                   and the share of samples clipped below and above it), after\n"
    "                   a line naming the columns; each run opens with a # line of\n"
    "                   its options and closes with one of its summary; a new regular\n"
    "                   file (--overwrite replaces one, --skip-existing continues\n"
    "                   one); - for standard output\n"
    "  --overwrite      replace existing outputs (by default they are left alone)\n"
    "  --skip-existing  pass over pairs whose output exists, as done (resumes a run,\n"
    "                   and continues its report)\n"
    "  --strict         a warning fails its pair, which then writes nothing\n"
    "  --dry-run        print each pair and its output, tab-separated, and compose nothing;\n"
    "                   pairs that share an output are said and fail the dry run\n"
    "  --range SPEC     how TIFF samples become the 8 bits added, for both pictures\n"
    "  --range-t SPEC   the same for the transparent picture alone (over --range)\n"
    "  --range-f SPEC   the same for the fluorescence picture alone (over --range)\n"
    "                   SPEC: auto, auto:PERCENT, LO:HI (LO may be negative:\n"
    "                   --range=-300:100; decimal for floating-point samples),\n"
    "                   bits:N (0 to 2^N - 1; for unsigned samples) or full (every\n"
    "                   value of the samples' type; not for floating-point ones); by\n"
    "                   default unsigned 8-bit samples stay as they are and others\n"
    "                   are mapped by auto\n"
    "  --colour C       the colour the fluorescence is added in: red (the default),\n"
    "                   green, blue, magenta, cyan, yellow, white or #RRGGBB\n"
    "  --output-kind K  the kind of the output names the tool makes: bmp (the\n"
    "                   default), jpeg, tiff or png\n"
    "  --name stem      make output names from the picture's name without its\n"
    "                   picture extension (or the --pair or --suffix suffix), not\n"
    "                   cut at its first \".\" (--name cut, the default)\n"
    "  --pixel-size X[xY]UNIT\n"
    "                   the pixel size a TIFF or PNG output carries and a scale bar\n"
    "                   measures by, over the picture's own (0.65um, 0.65x0.7um;\n"
    "                   nm, um, mm, cm, m, inch)\n"
    "  --scale-bar LENGTH[UNIT]\n"
    "                   burn a bar of that length (10um, 0.1mm, 500nm) with its\n"
    "                   length written above it into each composition's lower right\n"
    "                   corner; a picture without a pixel size fails\n"
    "  -h, --help, --version\n"
    "\n"
    "TIFF: classic or BigTIFF, either byte order; 8- or 16-bit samples (signed or\n"
    "not), grey, RGB or a palette, or 32-bit floating-point grey samples (NaN and\n"
    "-inf give 0, +inf 255); uncompressed, LZW, Deflate or PackBits; the first\n"
    "page (with --channels, the channel's). A sample v is mapped from a range\n"
    "LO..HI to 0..255 as clamp(floor((v - LO) * 255 / (HI - LO) + 0.5), 0, 255).\n"
    "auto, of the N samples of a picture (every channel), with S = 0.35 percent\n"
    "(or PERCENT): LO is the smallest value with more than N*S/200 samples at or\n"
    "below it, HI the largest with more than N*S/200 samples at or above it;\n"
    "where then HI <= LO, the smallest and the largest sample; a picture of one\n"
    "value maps to 0. Automatic ranges differ from pair to pair: LO:HI keeps a\n"
    "plate comparable, and --scan finds one for a plate. In colour C, each\n"
    "channel c of the output is min(255, T_c + floor((I * C_c + 127) / 255)), I\n"
    "the fluorescence's red or grey value (255 where it does not reach); red\n"
    "gives the red rule above.\n"
    "Files of microscope makers (czi, nd2, lif, oib, oif, lsm) are refused: convert\n"
    "them to OME-TIFF first, for example with bfconvert.\n"
    "\n"
    "Pairs that would write the same output all fail, each naming the others.\n"
    "Warnings say what the window would show: a fluorescence picture that does not\n"
    "cover the transparent one, a colour table that cannot hold the added red.\n"
    "Each pair's lines come when it ends. An output is written to a new file that\n"
    "then takes the output's name: an existing output is never left half written.\n"
    "SIGINT or SIGTERM starts no new pair and ends with what was done; a second\n"
    "one ends at once, leaving nothing half written. A report that cannot be\n"
    "written ends the run: no new pair starts.\n"
    "\n"
    "Exit status: 0 when every pair was composed or skipped, 1 when any failed or\n"
    "the report could not be written, 2 for a usage error, 130 or 143 when\n"
    "interrupted.\n";

// Each entry is the long name, its letter (0 for none) and whether a value follows. --pair and
// --suffix take one value only: F_SUFFIX and the folders arrive as positional arguments.
// --channels, the ranges and the colour are not here; ParseCommandLine adds them from
// platform::kPictureOptions. A new option that only matters to composing also belongs in the list
// TakeScan refuses.
constexpr platform::OptionSpec kOptions[] = {
    {"help", 'h'},      {"version"},         {"list", 0, true}, {"pair", 0, true},  {"jobs", 'j', true},
    {"overwrite"},      {"skip-existing"},   {"strict"},        {"dry-run"},        {"shard", 0, true},
    {"report", 0, true}, {"suffix", 0, true}, {"scan"},         {"scan-out", 0, true}, {"plane", 0, true}, {"project", 0, true},
    {"output-kind", 0, true}, {"pixel-size", 0, true}, {"name", 0, true}, {"scale-bar", 0, true},
};

// Prints the complaint on standard error and hands back the exit status, so that a caller can
// complain and leave in one return statement, whether it returns a variant or an optional.
int UsageError(const std::string& what) {
  // The message often quotes what the user typed, so it is passed as an argument and never as the
  // format: a percent sign in it prints as it is.
  std::fprintf(stderr, "mirvane-batch: %s\n%sTry 'mirvane-batch --help' for more.\n", what.c_str(), kShortUsage);
  return 2;
}

// Joins the arguments after the program's name with single spaces and no quoting. An argument
// holding a space can't be told from two, so the result is for reading and not for parsing again;
// without arguments it is empty.
std::string Given(int argc, char** argv) {
  std::string given;
  for (int i = 1; i < argc; ++i) given += (i > 1 ? " " : "") + std::string(argv[i]);
  return given;
}

// Gives no value for text that is not a whole number, for 0 and for a number over the limit. 0 has
// to be refused here because CommandLine::jobs uses it for "one per CPU": "8" gives 8, "0" gives
// nothing.
std::optional<unsigned> Jobs(const std::string& text) {
  const auto n = core::ParseWhole<unsigned>(text);
  return n && *n > 0 && *n <= unsigned(platform::limits::kMaxSavesAtOnce) ? n : std::nullopt;
}

// "T,F": two different channel numbers.
// The source of --channels: files, a list, or folders by --suffix.
std::variant<Source, int> ChannelSourceOf(const platform::ParsedArguments& a) {
  // Here the positional arguments are files or folders, never a transparent and fluorescence pair,
  // so SourceOf's checks on their number do not apply.
  const auto& positional = a.positional;
  // Has to be checked here: SourceOf comes to this function before it looks at --pair.
  if (a.Has("pair")) return UsageError("--channels and --pair exclude each other");
  // Gives the same ListFile as a list of pairs does. That its lines name one file each is told
  // only by CommandLine::channels, which TakeMapping has set.
  if (const auto list = a.Value("list")) {
    if (a.Has("suffix")) return UsageError("--list and --suffix exclude each other");
    if (!positional.empty()) return UsageError("--list takes no pictures besides");
    return ListFile{*list};
  }
  // With --suffix every positional argument is a folder. The two checks leave ChannelFolders with
  // a non-empty suffix and at least one folder.
  if (const auto suffix = a.Value("suffix")) {
    if (suffix->empty()) return UsageError("--suffix needs a non-empty suffix");
    if (positional.empty()) return UsageError("--suffix needs at least one DIR");
    return ChannelFolders{*suffix, positional};
  }
  // Neither --list nor --suffix was given, so the positional arguments are the files themselves,
  // and at least one is needed.
  if (positional.empty()) return UsageError("--channels needs FILE..., --list FILE or --suffix SUFFIX DIR...");
  return ChannelFiles{positional};
}

// The pairs' source from the positional arguments and --list, --pair or --channels.
std::variant<Source, int> SourceOf(const platform::ParsedArguments& a) {
  const auto& positional = a.positional;
  // Comes first, so with --channels the positional arguments of a --scan are taken as pictures and
  // never tested for being histograms files.
  if (a.Has("channels")) return ChannelSourceOf(a);
  // Only ChannelSourceOf reads --suffix. Without this check it would be passed over in silence and
  // its folders taken for pictures.
  if (a.Has("suffix")) return UsageError("--suffix takes --channels; pairs of files are found by --pair T_SUFFIX F_SUFFIX DIR...");
  const auto list = a.Value("list"), pair = a.Value("pair");
  if (list && pair) return UsageError("--list and --pair exclude each other");
  // Only bare arguments can be histograms files. The test for at least one matters: with none, the
  // count of 0 below would equal the size of 0 and give a merge of nothing.
  if (a.Has("scan") && !list && !pair && !positional.empty()) {
    std::size_t histograms = 0;
    // Counts the arguments that IsScanFile accepts. Of three files, 3 make a merge, 0 go on to the
    // rules for a pair of pictures below, and 1 or 2 are refused as a mixture.
    for (const std::string& file : positional) histograms += IsScanFile(file);
    if (histograms == positional.size()) return ScanFiles{positional};
    if (histograms != 0) return UsageError("--scan merges histograms files or scans pictures, not both at once");
  }
  if (list) {
    if (!positional.empty()) return UsageError("--list takes no pictures besides");
    return ListFile{*list};
  }
  if (pair) {
    // The option's own value is T_SUFFIX, so F_SUFFIX and one folder make two positional
    // arguments. For --pair .ch0.bmp .ch1.bmp plates, the value is .ch0.bmp and the positional
    // arguments are .ch1.bmp and plates. The next line indexes and slices them, so this check must
    // stay ahead of it.
    if (positional.size() < 2) return UsageError("--pair needs T_SUFFIX F_SUFFIX and at least one DIR");
    Folders folders{*pair, positional[0], {positional.begin() + 1, positional.end()}};
    // An empty suffix ends every name, and with two equal ones a picture would be its own partner.
    if (folders.transparentSuffix.empty() || folders.fluorescenceSuffix.empty() ||
        folders.transparentSuffix == folders.fluorescenceSuffix)
      return UsageError("--pair needs two different, non-empty suffixes");
    return folders;
  }
  // What is left is a single pair: two pictures, or two pictures and an output.
  if (positional.size() > 3) return UsageError("too many arguments: expected TRANSPARENT FLUORESCENCE [OUTPUT]");
  if (positional.size() < 2)
    return UsageError("expected TRANSPARENT FLUORESCENCE [OUTPUT], --list FILE or --pair T_SUFFIX F_SUFFIX DIR...");
  // Only the bare name is refused, so ./- passes this test. Elsewhere on the command line a - is
  // allowed: --list reads standard input by it and --report writes standard output.
  if (positional.size() == 3 && positional[2] == "-")
    return UsageError("an output named - is refused: " + std::string(kNoStandardOutput));
  // An empty output stands for none given; the name is then made from the transparent picture's.
  return OnePair{{positional[0], positional[1], positional.size() == 3 ? positional[2] : "", 0, {}, {}}};
}

// The ranges, the colour, the channels (as the window takes them) and the plane; the exit status of a usage error.
std::optional<int> TakeMapping(const platform::ParsedArguments& a, CommandLine& line) {
  platform::PictureOptions picture;
  // The platform hands back the reason as text, or nothing when the options are good. Printing it
  // and choosing the exit status stay here.
  if (const auto why = platform::TakePictureOptions(a, picture)) return UsageError(*why);
  line.compose.transparentRange = picture.transparentRange, line.compose.fluorescenceRange = picture.fluorescenceRange;
  line.compose.overlay = picture.overlay;
  // Stays empty without --channels. SourceOf asks the parsed arguments and not this field, so the
  // two agree only because both come from the same option.
  line.channels = picture.channels;
  if (const auto plane = a.Value("plane")) {
    // "3,7" is cut at the comma into Z 3 and T 7. For "3" there is no comma: find gives npos,
    // substr(0, npos) is the whole text, and T is 0.
    const auto comma = plane->find(',');
    const auto z = core::ParseWhole<std::uint32_t>(std::string_view(*plane).substr(0, comma));
    const auto t = comma == std::string::npos ? std::optional<std::uint32_t>(0)
                                              : core::ParseWhole<std::uint32_t>(std::string_view(*plane).substr(comma + 1));
    // Both numbers are checked before either is stored, so a bad T is refused even where Z is
    // good.
    if (!z || !t) return UsageError("--plane " + *plane + ": expected Z or Z,T, numbers from 0");
    line.compose.z = *z, line.compose.t = *t;
  }
  // Read after --plane, because the check below needs the Z-plane already stored.
  if (const auto project = a.Value("project")) {
    if (*project != "max") return UsageError("--project " + *project + ": expected max");
    // A Z of 0 can't be told from none given, which is what lets --plane 0,4 choose time point 4
    // for the projection. --plane 3 --project max is refused.
    if (line.compose.z != 0) return UsageError("--project max takes every Z-plane: --plane gives it only the time point, as 0,T");
    line.compose.maxOverZ = true;
  }
  return std::nullopt;
}

// What an output is written as and carries; the exit status of a usage error.
std::optional<int> TakeOutput(const platform::ParsedArguments& a, CommandLine& line) {
  if (const auto kind = a.Value("output-kind")) {
    // The names match exactly, so "JPEG" is refused. A kind added here also has to be named in the
    // message below and in kHelp.
    static constexpr std::pair<std::string_view, core::OutputKind> kKinds[] = {
        {"bmp", core::OutputKind::kBmp}, {"jpeg", core::OutputKind::kJpeg}, {"tiff", core::OutputKind::kTiff}, {"png", core::OutputKind::kPng}};
    const auto* found = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == *kind; });
    if (found == std::end(kKinds)) return UsageError("--output-kind " + *kind + ": expected bmp, jpeg, tiff or png");
    line.compose.naming.kind = found->second;
  }
  if (const auto name = a.Value("name")) {
    // Anything but the two words is refused first, so the comparison that follows may take "not
    // stem" as "cut".
    if (*name != "stem" && *name != "cut") return UsageError("--name " + *name + ": expected stem or cut");
    line.compose.naming.stem = *name == "stem";
  }
  if (const auto bar = a.Value("scale-bar")) {
    // Stored before it is tested: text that can't be read leaves the field empty and ends the
    // parse, so after this function an empty scaleBar means that no bar was asked for.
    line.compose.scaleBar = core::ParseScaleLength(*bar);
    // The hex escape ends at the m because m is no hex digit. A letter from a to f in its place
    // would be read as part of the escape.
    if (!line.compose.scaleBar) return UsageError("--scale-bar " + *bar + ": expected LENGTH[UNIT], such as 10um, 50\xC2\xB5m, 0.1mm or 500nm");
  }
  if (const auto size = a.Value("pixel-size")) {
    // Works as for the scale bar: empty after a given --pixel-size means refused, and empty later
    // on means not given.
    line.compose.pixelSize = core::ParsePixelSize(*size);
    if (!line.compose.pixelSize)
      return UsageError("--pixel-size " + *size + ": expected X[xY]UNIT, positive numbers and a unit of nm, um, \xC2\xB5m, mm, cm, m or inch");
  }
  return std::nullopt;
}

// --scan and --scan-out, and what they exclude; the exit status of a usage error.
std::optional<int> TakeScan(const platform::ParsedArguments& a, CommandLine& line) {
  line.scan = a.Has("scan");
  line.scanOut = a.Value("scan-out");
  // From here on, a filled scanOut implies that scan is set.
  if (line.scanOut && !line.scan) return UsageError("--scan-out takes --scan");
  if (line.scan) {
    // These are refused and not passed over, so that nobody believes they had an effect.
    // --overwrite is left out on purpose, since it applies to the file of --scan-out; --jobs and
    // --shard are allowed as well.
    for (const char* composing : {"report", "dry-run", "skip-existing", "strict", "output-kind", "pixel-size", "name", "scale-bar"})
      if (a.Has(composing)) return UsageError("--scan composes nothing: --" + std::string(composing) + " is for composing");
    // Looks at both roles, since --range-t and --range-f can differ. A range that was not given
    // passes, as does auto:PERCENT; LO:HI is refused because such a range is what the scan is
    // there to find. Needs TakeMapping to have run.
    for (const auto* range : {&line.compose.transparentRange, &line.compose.fluorescenceRange})
      if (*range && (*range)->kind != core::RangeSpec::Kind::kAuto)
        return UsageError("--scan finds auto ranges: a range it takes is auto or auto:PERCENT");
  }
  return std::nullopt;
}

}  // namespace

// Returns at the first complaint, so a CommandLine that comes back has passed every check here.
// They are mostly checks of the arguments alone: a missing picture or folder is not looked for.
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv,
                                                const std::function<const char*(const char*)>& environment) {
  // Declared outside the try block because everything after it reads the parsed arguments.
  platform::ParsedArguments a;
  try {
    // The parser gets one table, so the tool's own options are joined with the picture options
    // that the platform defines and TakePictureOptions reads back.
    std::vector<platform::OptionSpec> options(std::begin(kOptions), std::end(kOptions));
    options.insert(options.end(), std::begin(platform::kPictureOptions), std::end(platform::kPictureOptions));
    a = platform::ParseArguments(argc, argv, options);
  } catch (const platform::UsageError& e) {
    return UsageError(e.what);
  }
  // Stands before every check of values and combinations, so --help beside a bad --jobs still
  // prints the help and gives 0. An argument the parser itself refuses is reported before this is
  // reached. MIRVANE_VERSION has to be a string literal, as it is joined to the name beside it at
  // compile time.
  if (platform::PrintedHelpOrVersion(a, kShortUsage, kHelp, "mirvane-batch " MIRVANE_VERSION)) return 0;
  CommandLine line;
  line.given = Given(argc, argv);
  line.compose.overwrite = a.Has("overwrite");
  line.compose.skipExisting = a.Has("skip-existing");
  line.compose.strict = a.Has("strict");
  line.dryRun = a.Has("dry-run");
  line.report = a.Value("report");
  // Without the option line.jobs keeps its 0, one per CPU.
  if (const auto jobs = a.Value("jobs")) {
    const auto n = Jobs(*jobs);
    if (!n) return UsageError("--jobs needs a number from 1 to " + std::to_string(platform::limits::kMaxSavesAtOnce));
    line.jobs = *n;
  }
  if (const auto shard = a.Value("shard")) {
    try {
      // The environment is handed on for the slurm forms of the option. What ParseShard finds
      // wrong comes as invalid_argument, and its text becomes the usage message.
      line.shard = ParseShard(*shard, environment);
    } catch (const std::invalid_argument& e) {
      return UsageError(e.what());
    }
  }
  // The two give opposite answers for an output that already exists: replace it, or count it as
  // done.
  if (line.compose.overwrite && line.compose.skipExisting)
    return UsageError("--overwrite and --skip-existing exclude each other");
  // A filled optional is an exit status whose message is already printed, so it is returned
  // without another word. Keep TakeMapping ahead of TakeScan, which would otherwise see no ranges
  // and let LO:HI through.
  if (const auto exit = TakeMapping(a, line)) return *exit;
  if (const auto exit = TakeOutput(a, line)) return *exit;
  if (const auto exit = TakeScan(a, line)) return *exit;
  auto source = SourceOf(a);
  // Once the int is ruled out the variant holds a Source, so the std::get below can't throw.
  if (const int* exit = std::get_if<int>(&source)) return *exit;
  line.source = std::move(std::get<Source>(source));
  // A stem is the name without the suffix that found it.
  if (const auto* folders = std::get_if<Folders>(&line.source)) line.compose.naming.suffix = folders->transparentSuffix;
  // Set without asking whether --name stem was given. With the suffix .ome.tif, the stem of
  // cell12.ome.tif is cell12. Pairs from files or a list have no such suffix, and theirs stays as
  // it was.
  if (const auto* folders = std::get_if<ChannelFolders>(&line.source)) line.compose.naming.suffix = folders->suffix;
  // Can only be checked here: whether --scan merges or counts is known once SourceOf has looked at
  // the files. It asks for the option and not for the stored shard, so even --shard 1/1 is
  // refused.
  if (std::holds_alternative<ScanFiles>(line.source) && a.Has("shard")) return UsageError("--shard splits pictures, not histograms files");
  return line;
}

}  // namespace batch
