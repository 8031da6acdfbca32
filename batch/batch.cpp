#include "batch/batch.h"
#include "batch/bmp_stream.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/save_name.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/picture.h"

namespace batch {

std::string DefaultOutput(const std::string& transparent) {
  return std::string(core::FolderPart(transparent)) + core::CutAtFirstDot(core::FileNamePart(transparent)) + "-Add.bmp";
}

std::string ComposePair(const Pair& pair, bool overwrite) {
  const std::string output = pair.output.empty() ? DefaultOutput(pair.transparent) : pair.output;
  const std::string exists = output + " already exists; --overwrite replaces it";
  // Checked first, so that no work is done for an output that must not be written;
  // the write itself refuses one that appears meanwhile.
  if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(output))) throw platform::EFileExists(exists);
  const auto ifExists = overwrite ? platform::IfExists::kReplace : platform::IfExists::kKeep;
  const bool jpeg = !pair.output.empty() && core::IsJpegFileName(output);
  try {
    // Two plain BMP files into a BMP file go band by band, never whole in memory.
    if (!jpeg && ComposeBmpFiles(pair.transparent, pair.fluorescence, output, ifExists)) return output;
    platform::TPicture transparent, fluorescence;
    transparent.LoadFromFile(pair.transparent);
    fluorescence.LoadFromFile(pair.fluorescence);
    platform::ComposePictures(transparent, fluorescence);
    if (jpeg) {
      platform::SaveAsJpeg(transparent, output, ifExists);
    } else {
      transparent.SaveToFile(output, ifExists);
    }
  } catch (const platform::EFileExists&) {
    throw platform::EFileExists(exists);
  }
  return output;
}

std::vector<Pair> ReadList(const std::string& path, std::vector<Failure>& malformed) {
  std::ifstream in(path);
  if (!in || std::filesystem::is_directory(path)) throw platform::EFOpenError(platform::Format("Cannot open file %s", path));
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
    if (fields.size() < 2 || fields.size() > 3 || empty) {
      malformed.push_back({line, "expected TRANSPARENT<tab>FLUORESCENCE, optionally <tab>OUTPUT"});
      continue;
    }
    if (text.find('\0') != std::string::npos) {  // no file name holds one; cut there, it would name another file
      malformed.push_back({line, "a name holds a NUL byte"});
      continue;
    }
    pairs.push_back({fields[0], fields[1], fields.size() == 3 ? fields[2] : std::string(), line});
  }
  return pairs;
}

std::vector<Failure> ComposeAll(const std::vector<Pair>& pairs, bool overwrite, unsigned threads,
                                const std::function<void(std::size_t, std::size_t)>& progress) {
  std::vector<Failure> failures;
  std::mutex mutex;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  auto work = [&] {
    for (std::size_t i; (i = next++) < pairs.size();) {
      std::string error;
      try {
        ComposePair(pairs[i], overwrite);
      } catch (const std::bad_alloc&) {
        error = "Out of memory";
      } catch (const std::exception& e) {
        error = e.what();
      }
      const std::lock_guard lock(mutex);
      if (!error.empty()) failures.push_back({pairs[i].line, error});
      if (progress) progress(++done, pairs.size());
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < std::max(1u, threads); ++t) workers.emplace_back(work);
  work();
  workers.clear();  // joins
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.line < b.line; });
  return failures;
}

bool NeedsGuiApplication(const std::vector<Pair>& pairs) {
  auto drawn = [](const std::string& path) {
    const std::string ext = platform::LowerCaseExtension(path);
    return ext == "ico" || ext == "wmf" || ext == "emf";
  };
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const Pair& p) { return drawn(p.transparent) || drawn(p.fluorescence); });
}

}  // namespace batch
