#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode/kinds.h"

// The kinds of picture file, a row each, read by every part that tells kinds
// apart: the picture classes, the open dialog's list, the batch tool and the
// helpers. The extension decides the kind, as it always has; a file's first
// bytes only serve to name what it is when they say otherwise.
namespace platform {

enum class PictureKind { kJpeg, kBmp, kIcon, kEnhancedMetafile, kWindowsMetafile, kTiff, kMakers };

// Where a kind is read.
enum class PictureRoute {
  kInProcess,   // by the program's own codecs
  kQtHelper,    // in the confined helper, with Qt and the metafile libraries
  kTiffHelper,  // in the confined TIFF helper, a page at a time
  kRefused,     // a microscope maker's own format: refused, saying how to convert it
};

struct PictureKindRow {
  PictureKind kind;
  std::string_view name;  // as a sentence names it: "a BMP picture"
  PictureRoute route;
  bool composes;                          // loads as a bitmap, which a composition takes
  std::optional<decode::Kind> helperKind;  // the helper's kind, for the helpers' routes
  std::string_view shown;                 // the open dialog's description ("" where it is not listed)
};

// The row of a kind.
const PictureKindRow& RowOf(PictureKind kind);

// The kind an extension in lower case names; none for another.
std::optional<PictureKind> KindOfExtension(std::string_view lowerCaseExtension);
// The first extension that names the kind ("jpg").
std::string_view ExtensionOf(PictureKind kind);

// How many first bytes tell a kind.
inline constexpr std::size_t kKindBytes = 44;
// Why a file that loads as `kind` is refused when its first bytes are
// another kind's ("its bytes are those of a BMP picture: rename it .bmp");
// "" where they are its own or no kind's.
std::string OtherKindsBytes(PictureKind kind, std::span<const std::uint8_t> first);

// The open dialog's entries, each "DESCRIPTION (*.EXT)" and the patterns Qt
// filters by: every listed extension first, then one entry an extension.
struct FileType {
  std::string shown;
  std::string filter;
};
std::vector<FileType> PictureFileTypes();

}  // namespace platform
