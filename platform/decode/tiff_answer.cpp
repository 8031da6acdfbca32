#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "core/text.h"
#include "platform/decode/helper.h"
#include "platform/decode/helper_run.h"
#include "platform/decode/kinds.h"

// A TIFF page read by the TIFF helper, and its answer checked before the
// program reads a sample.
namespace platform::decode {

namespace {

// Where the helper said a page's samples lie, checked against what holds them.
void CheckSegments(const SampleLayout& l, std::uint64_t holderBytes, const std::string& path) {
  const auto invalid = [&] { return CannotLoad(path, "the decoder's answer is not valid"); };
  const std::uint32_t strips = l.Strips();
  for (std::size_t s = 0; s < l.segments.size(); ++s) {
    const std::uint32_t first = std::uint32_t(s % strips) * l.rowsPerStrip;
    const std::uint64_t need = std::uint64_t(std::min(l.rowsPerStrip, l.height - first)) * l.StoredRowBytes();
    const auto& segment = l.segments[s];
    if (segment.bytes < need || segment.offset > holderBytes || segment.bytes > holderBytes - segment.offset) throw invalid();
  }
}

// A file of the OME set that the helper asked for (`why` says what it
// holds), opened beside `path`: only by a plain name in the same folder,
// never through a symbolic link, never anything that could block.
std::shared_ptr<const SamplesFile> OpenSetFile(const std::string& path, const std::string& name, const std::string& why) {
  const auto refused = [&](const std::string& reason) { return CannotLoad(path, why + reason); };
  if (name.empty() || name.size() > NAME_MAX || name == "." || name == ".." || name.find('/') != std::string::npos ||
      !core::IsPlainText(name, NAME_MAX))
    throw refused(": only a file of its own folder, named without a folder, is opened");
  const std::string folder = core::FolderPart(path).empty() ? "." : std::string(core::FolderPart(path));
  const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int fd = directory < 0 ? -1 : ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int error = errno;
  if (directory >= 0) ::close(directory);
  if (fd < 0 && error == ELOOP) throw refused(", a symbolic link: only plain files of its folder are opened");
  if (fd < 0) throw refused(", which cannot be opened (" + std::string(std::strerror(error)) + ")");
  auto file = std::make_shared<const SamplesFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw refused(", which is not a regular file");
  return file;
}

// A page's samples' memory file: the helper writes it; once it has ended,
// it is sealed, never to change. Nothing (errno says why) where none can be made.
std::shared_ptr<const SamplesFile> NewSamplesFile() {
  const int memory = ::memfd_create("mirvane-tiff-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return memory < 0 ? nullptr : std::make_shared<const SamplesFile>(memory);
}

// The TIFF helper's answer and what it was given: the samples' memory file,
// and the files of its OME set it asked for.
struct Answer {
  Reply reply;
  std::shared_ptr<const SamplesFile> samples;
  std::vector<std::shared_ptr<const SamplesFile>> set;
};

// The TIFF helper started for `file` with `request` (a page argument, or
// kChannelsArgument) until it answers but with a need: each file of its set
// it asks for is opened (OpenSetFile, at most kMaxSetFiles) and given on the
// next start, with the file's own name where `picksPlane`.
Answer AskTiffHelper(int file, std::uint64_t maxRasterBytes, const std::string& request, bool picksPlane, const std::string& path) {
  Answer answer;
  std::vector<std::string> setNames;
  for (;;) {
    if (!(answer.samples = NewSamplesFile())) throw CannotStart(path, TiffHelperPath(), errno);
    TiffRequest started{file, answer.samples->Get(), {std::to_string(maxRasterBytes), request}, {}};
    // The name alone, by which an OME file without a UUID names itself; an argument, never a shell's.
    if (const std::string_view name = core::FileNamePart(path); picksPlane && !name.empty()) {
      started.arguments.emplace_back(name);
      started.arguments.insert(started.arguments.end(), setNames.begin(), setNames.end());
      for (const auto& f : answer.set) started.moreFiles.push_back(f->Get());
    }
    answer.reply = Exchange(Start(ArgumentOf(Kind::kTiff), path, started), "", {}, path);
    if (answer.reply.kind != Reply::kNeeds) return answer;
    if (!picksPlane || std::find(setNames.begin(), setNames.end(), answer.reply.needs) != setNames.end())
      throw CannotLoad(path, "the decoder's answer is not valid");
    if (answer.set.size() == kMaxSetFiles)
      throw CannotLoad(path, answer.reply.error + ": a plane is read from at most " + std::to_string(kMaxSetFiles) + " other files of a set");
    answer.set.push_back(OpenSetFile(path, answer.reply.needs, answer.reply.error));
    setNames.push_back(std::move(answer.reply.needs));
  }
}

// Whether the samples' layout is that of the page `choice` names, in this
// file or one of the `setFiles` it was given.
bool IsThePageAsked(const SampleLayout& l, const PageChoice& choice, std::size_t setFiles) {
  const bool asked = choice.channel ? l.channelCount != 0 && l.channel == *choice.channel
                                    : l.channelCount == 0 && (choice.PicksPlane() || l.page == choice.page);
  // A projection asked for may come as the plane at Z 0 (the stack lies elsewhere); one never asked for never comes.
  const bool projection = choice.maxOverZ || l.projected == 0;
  return asked && projection && (!choice.PicksPlane() || (l.z == choice.z && l.t == choice.t)) && l.inFile <= setFiles;
}

// The helper started for `pages` at once, each with its own memory file.
std::optional<std::vector<Reply>> AskForPages(std::span<const PageToRead> pages, std::uint64_t maxRasterBytes,
                                              std::vector<std::shared_ptr<const SamplesFile>>& memories) {
  TiffRequest request{pages[0].file, -1, {std::to_string(maxRasterBytes), std::string(kPagesArgument)}, {}};
  for (const PageToRead& page : pages) {
    if (!memories.emplace_back(NewSamplesFile())) return std::nullopt;
    if (&page != &pages[0]) request.moreFiles.insert(request.moreFiles.end(), {page.file, memories.back()->Get()});
    request.arguments.push_back(PageArgument(page.choice));
    request.arguments.emplace_back(page.choice.PicksPlane() ? core::FileNamePart(page.path) : "");
  }
  request.samples = memories[0]->Get();
  return ExchangeMany(Start(ArgumentOf(Kind::kTiff), pages[0].path, request), pages.size());
}

}  // namespace

std::vector<std::optional<TiffPage>> DecodeTiffPages(std::span<const PageToRead> pages, std::uint64_t maxRasterBytes) {
  std::vector<std::optional<TiffPage>> read(pages.size());
  if (pages.empty() || pages.size() > kMaxPagesAtOnce) return read;
  std::vector<std::shared_ptr<const SamplesFile>> memories;
  std::optional<std::vector<Reply>> replies;
  try {
    replies = AskForPages(pages, maxRasterBytes, memories);
  } catch (const EInvalidGraphic&) {  // not started: each alone says why
  }
  for (std::size_t i = 0; replies && i < pages.size(); ++i) {
    Reply& reply = (*replies)[i];
    if (reply.kind != Reply::kSamples || !IsThePageAsked(reply.samples, pages[i].choice, 0)) continue;
    try {
      read[i] = TakeTiffPage(std::move(reply.samples), std::move(memories[i]), pages[i].fileBytes, maxRasterBytes, pages[i].path);
    } catch (const EInvalidGraphic&) {  // read alone, it says so
    }
  }
  return read;
}

TiffPage DecodeTiff(int file, std::uint64_t fileBytes, std::uint64_t maxRasterBytes, PageChoice choice,
                    const std::string& path) {
  Answer answer = AskTiffHelper(file, maxRasterBytes, PageArgument(choice), choice.PicksPlane(), path);
  const SampleLayout& l = answer.reply.samples;
  if (answer.reply.kind != Reply::kSamples || !IsThePageAsked(l, choice, answer.set.size()))
    throw CannotLoad(path, "the decoder's answer is not valid");
  // Samples that lie in another file of its set are read from there.
  std::shared_ptr<const SamplesFile> holder =
      l.inFile > 0 && l.source == SampleLayout::Source::kFile ? answer.set[l.inFile - 1] : nullptr;
  struct stat st {};
  if (holder && ::fstat(holder->Get(), &st) != 0) throw CannotLoad(path, "the decoder's answer is not valid");
  TiffPage page = TakeTiffPage(std::move(answer.reply.samples), std::move(answer.samples), holder ? std::uint64_t(st.st_size) : fileBytes,
                               maxRasterBytes, path);
  page.setFile = std::move(holder);
  return page;
}

std::vector<std::string> TiffChannelNames(int file, const std::string& path) {
  // Its file is read as a page's (the raster limit, which a list never reaches, allows the reading).
  Answer answer = AskTiffHelper(file, 1, std::string(kChannelsArgument), true, path);
  if (answer.reply.kind != Reply::kChannels) throw CannotLoad(path, "the decoder's answer is not valid");
  return std::move(answer.reply.channels);
}

TiffPage TakeTiffPage(SampleLayout layout, std::shared_ptr<const SamplesFile> samples, std::uint64_t fileBytes,
                      std::uint64_t maxRasterBytes, const std::string& path) {
  const SampleLayout& l = layout;
  if (l.source == SampleLayout::Source::kFile) {
    CheckSegments(l, fileBytes, path);
    return {std::move(layout), nullptr, nullptr};
  }
  struct stat st {};
  const std::uint64_t bytes = std::uint64_t(l.width) * l.height * l.samples * l.BytesPerSample();
  const int memory = samples ? samples->Get() : -1;
  if (::fstat(memory, &st) != 0 || std::uint64_t(st.st_size) != bytes || bytes / 2 > maxRasterBytes)
    throw CannotLoad(path, "the decoder's answer is not valid");
  CheckSegments(l, bytes, path);
  if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    throw CannotLoad(path, std::string("its samples cannot be kept (") + std::strerror(errno) + ")");
  return {std::move(layout), std::move(samples), nullptr};
}

}  // namespace platform::decode
