#include "batch/batch.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/save_name.h"
#include "core/text.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/picture.h"

// Which pairs a run composes: from a list, from folders by suffix, from
// files of channels; and the outputs they are written to.
namespace batch {

namespace {

namespace fs = std::filesystem;
using platform::Exists;

// The pair as another pair's message names it.
std::string Named(const Pair& pair) { return pair.line > 0 ? "line " + std::to_string(pair.line) : pair.transparent; }

// Whether a name ends in the suffix and has something before it.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Calls `each(path, name)` for every regular file of the folder whose name
// ends in one of the suffixes, never by the throwing forms: a name the system
// refuses is that file's failure, not the run's end. A folder that cannot be
// read, or where no name ends in the first suffix, is a note.
template <class Each>
void WalkFolder(const std::string& folder, const std::vector<std::string>& suffixes, std::vector<Note>& notes, Each each) {
  std::error_code error;
  bool anyFirst = false;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code notRegular;
    if (std::none_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return EndsWith(name, s); }) ||
        !it->is_regular_file(notRegular))
      continue;
    anyFirst |= EndsWith(name, suffixes[0]);
    each(it->path().string(), name);
  }
  if (error) {
    notes.push_back({0, folder, "Cannot open folder " + folder + " (" + error.message() + ")"});
  } else if (!anyFirst) {
    notes.push_back({0, folder, "no file name in it ends in " + suffixes[0]});
  }
}

// The name without the suffix it ends in, else without its picture
// extension (".ome.tif" counts as one), else whole.
std::string Stem(std::string_view name, std::string_view suffix) {
  if (!suffix.empty() && name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    return std::string(name.substr(0, name.size() - suffix.size()));
  const std::string upper = core::AsciiUpperCase(name);
  for (std::string_view ome : {".OME.TIF", ".OME.TIFF"})
    if (upper.size() > ome.size() && upper.ends_with(ome)) return std::string(name.substr(0, name.size() - ome.size()));
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && platform::KindOfPath(std::string(name)))
    return std::string(name.substr(0, dot));
  return std::string(name);
}

}  // namespace

std::string DefaultOutput(const std::string& transparent, const Naming& naming) {
  const std::string_view name = core::FileNamePart(transparent);
  const std::string base = naming.stem ? Stem(name, naming.suffix) : core::CutAtFirstDot(name);
  return std::string(core::FolderPart(transparent)) + base + "-Add" + std::string(core::ExtensionOf(naming.kind));
}

std::string OutputOf(const Pair& pair, const Naming& naming) {
  return pair.output.empty() ? DefaultOutput(pair.transparent, naming) : pair.output;
}

std::vector<Pair> ReadList(std::istream& in, const std::string& folder, std::vector<Note>& malformed,
                           std::optional<Channels> channels) {
  const auto resolve = [&](const std::string& path) {
    return path.empty() || path[0] == '/' || folder.empty() ? path : (fs::path(folder) / path).string();
  };
  std::vector<Pair> pairs;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(text.substr(start, tab - start));
    fields.push_back(text.substr(start));
    const bool empty = std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
    const std::size_t pictures = channels ? 1 : 2;  // fields before the output
    if (fields.size() < pictures || fields.size() > pictures + 1 || empty) {
      malformed.push_back({line, {}, channels ? "expected FILE, optionally <tab>OUTPUT"
                                              : "expected TRANSPARENT<tab>FLUORESCENCE, optionally <tab>OUTPUT"});
      continue;
    }
    if (text.find('\0') != std::string::npos) {  // no file name holds one; cut there, it would name another file
      malformed.push_back({line, {}, "a name holds a NUL byte"});
      continue;
    }
    std::string output;
    if (fields.size() > pictures) output = fields[pictures] == "-" ? fields[pictures] : resolve(fields[pictures]);
    pairs.push_back({resolve(fields[0]), resolve(fields[pictures - 1]), output, line, channels, {}});
  }
  return pairs;
}

std::vector<Pair> FindPairs(const std::string& transparentSuffix, const std::string& fluorescenceSuffix,
                            const std::vector<std::string>& folders, std::vector<Note>& unpaired) {
  const auto swapSuffix = [](const std::string& s, const std::string& from, const std::string& to) {
    return s.substr(0, s.size() - from.size()) + to;
  };
  std::vector<Pair> pairs;
  const auto each = [&](const std::string& path, const std::string& name) {
    std::string reason;
    if (!EndsWith(name, transparentSuffix)) {  // a fluorescence picture: found with its partner, or said to have none
      const std::string transparent = swapSuffix(path, fluorescenceSuffix, transparentSuffix);
      const auto partner = Exists(transparent, reason);
      if (!partner.value_or(false))
        unpaired.push_back({0, path, path + " has no transparent partner " + transparent + (partner ? "" : " (" + reason + ")")});
      return;
    }
    // A fluorescence picture whose name also ends in the transparent suffix is not one.
    if (EndsWith(name, fluorescenceSuffix) && Exists(swapSuffix(path, fluorescenceSuffix, transparentSuffix), reason).value_or(false))
      return;
    const std::string fluorescence = swapSuffix(path, transparentSuffix, fluorescenceSuffix);
    const auto partner = Exists(fluorescence, reason);
    if (partner.value_or(false)) {
      pairs.push_back({path, fluorescence, {}, 0, {}, {}});
    } else {
      unpaired.push_back({0, path, path + " has no partner " + fluorescence + (partner ? "" : " (" + reason + ")")});
    }
  };
  for (const std::string& folder : folders) WalkFolder(folder, {transparentSuffix, fluorescenceSuffix}, unpaired, each);
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.transparent < b.transparent; });
  std::sort(unpaired.begin(), unpaired.end(), [](const Note& a, const Note& b) { return a.file < b.file; });
  return pairs;
}

std::vector<Pair> ChannelPairs(const std::vector<std::string>& files, Channels channels) {
  std::vector<Pair> pairs;
  for (const std::string& file : files) pairs.push_back({file, file, {}, 0, channels, {}});
  return pairs;
}

std::vector<Pair> FindChannelFiles(const std::string& suffix, const std::vector<std::string>& folders, Channels channels,
                                   std::vector<Note>& unmatched) {
  std::vector<std::string> files;
  for (const std::string& folder : folders)
    WalkFolder(folder, {suffix}, unmatched, [&](const std::string& path, const std::string&) { files.push_back(path); });
  std::sort(files.begin(), files.end());
  return ChannelPairs(files, channels);
}

std::string SharedOutput(const Pair& pair, const std::string& output, const Naming& naming) {
  std::string others;
  for (const std::string& name : pair.sharesOutputWith) others += (others.empty() ? "" : ", ") + name;
  // A name made by the cut at its first "." parts by the names' stems.
  const std::string how = pair.output.empty() && !naming.stem ? " (--name stem names each after its picture's whole name)" : "";
  return output + " is also the output of " + others + "; give each pair its own output" + how;
}

void RefuseSharedOutputs(std::vector<Pair>& pairs, const Naming& naming) {
  std::map<std::string, std::vector<std::size_t>> byOutput;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::error_code error;
    fs::path output = fs::absolute(OutputOf(pairs[i], naming), error);
    if (error) output = OutputOf(pairs[i], naming);
    byOutput[output.lexically_normal().string()].push_back(i);
  }
  for (const auto& [output, sharing] : byOutput) {
    if (sharing.size() < 2) continue;
    for (std::size_t i : sharing)
      for (std::size_t other : sharing)
        if (other != i) pairs[i].sharesOutputWith.push_back(Named(pairs[other]));
  }
}

}  // namespace batch
