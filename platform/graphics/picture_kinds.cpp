/*
 * Tells picture kinds apart from three constant tables: a row of facts for each kind, the
 * extensions that name it, and the bytes its files start with. The extension picks the kind;
 * OtherKindsBytes then holds a file's first bytes against the signatures and words a refusal when
 * they are another kind's. The open dialog's list comes from the same extension table, so
 * reordering that table reorders the dialog.
 */
#include "platform/graphics/picture_kinds.h"

#include <algorithm>

namespace platform {

namespace {

using decode::Kind;
using K = PictureKind;
using R = PictureRoute;

// RowOf counts on a row here for every PictureKind. An empty last field keeps a kind's extensions
// out of the dialog.
constexpr PictureKindRow kKinds[] = {
    {K::kJpeg, "a JPEG picture", R::kInProcess, false, std::nullopt, "JPEG Image File"},
    {K::kBmp, "a BMP picture", R::kInProcess, true, std::nullopt, "Bitmaps"},
    {K::kIcon, "an icon", R::kQtHelper, false, Kind::kIcon, "Icons"},
    {K::kEnhancedMetafile, "an enhanced metafile", R::kQtHelper, false, Kind::kEnhancedMetafile, "Enhanced Metafiles"},
    {K::kWindowsMetafile, "a Windows metafile", R::kQtHelper, false, Kind::kWindowsMetafile, "Metafiles"},
    {K::kTiff, "a TIFF file", R::kTiffHelper, true, Kind::kTiff, "TIFF Image File"},
    {K::kMakers, "a microscope maker's own format", R::kRefused, false, std::nullopt, ""},
};

// In the open dialog's order: the six kinds of old, then TIFF, read since
// microscopes write it; then the makers' formats a user may try (whole-slide
// scanners' among them), which are not listed.
constexpr struct {
  // Lower case and without the dot. The first entry of a kind is the one ExtensionOf gives, so a
  // TIFF file is told to be renamed .tif, not .tiff.
  std::string_view extension;
  PictureKind kind;
} kExtensions[] = {
    {"jpg", K::kJpeg},   {"jpeg", K::kJpeg},  {"bmp", K::kBmp},   {"ico", K::kIcon},   {"emf", K::kEnhancedMetafile},
    {"wmf", K::kWindowsMetafile},             {"tif", K::kTiff},  {"tiff", K::kTiff},  {"czi", K::kMakers},
    {"nd2", K::kMakers}, {"lif", K::kMakers}, {"oib", K::kMakers}, {"oif", K::kMakers}, {"lsm", K::kMakers},
    {"svs", K::kMakers}, {"ndpi", K::kMakers}, {"scn", K::kMakers}, {"mrxs", K::kMakers}, {"vsi", K::kMakers},
};

// The bytes each kind's files start with (an enhanced metafile's signature
// lies in its header record).
constexpr struct {
  PictureKind kind;
  std::size_t at;
  // Signatures with a zero byte are given their length, since a view made from the bare literal
  // would stop at the first zero.
  std::string_view bytes;
} kSignatures[] = {
    {K::kBmp, 0, "BM"},
    {K::kJpeg, 0, "\xFF\xD8\xFF"},
    {K::kIcon, 0, std::string_view("\0\0\1\0", 4)},
    {K::kEnhancedMetafile, 40, " EMF"},
    {K::kWindowsMetafile, 0, "\xD7\xCD\xC6\x9A"},  // placeable
    {K::kWindowsMetafile, 0, std::string_view("\1\0\x09\0", 4)},
    {K::kWindowsMetafile, 0, std::string_view("\2\0\x09\0", 4)},
    {K::kTiff, 0, std::string_view("II*\0", 4)},
    {K::kTiff, 0, std::string_view("MM\0*", 4)},
    {K::kTiff, 0, std::string_view("II+\0", 4)},  // BigTIFF
    {K::kTiff, 0, std::string_view("MM\0+", 4)},
    {K::kMakers, 0, "ZISRAWFILE"},         // CZI
    {K::kMakers, 0, "\xDA\xCE\xBE\x0A"},  // ND2
};
// The enhanced metafile's signature reaches furthest, 40 + 4 = 44 bytes, which is exactly
// kKindBytes; one reaching further needs that constant raised.
static_assert(std::all_of(std::begin(kSignatures), std::end(kSignatures),
                          [](const auto& s) { return s.at + s.bytes.size() <= kKindBytes; }));

// Input too short for the signature does not match, and the size is checked before any byte is
// read. The cast matters where char is signed: "\xFF" would otherwise compare as -1 against 255.
bool Starts(std::span<const std::uint8_t> first, std::size_t at, std::string_view bytes) {
  return first.size() >= at + bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), first.begin() + std::ptrdiff_t(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool HasSignatureOf(PictureKind kind, std::span<const std::uint8_t> first) {
  return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                     [&](const auto& s) { return s.kind == kind && Starts(first, s.at, s.bytes); });
}

}  // namespace

const PictureKindRow& RowOf(PictureKind kind) {
  return *std::find_if(std::begin(kKinds), std::end(kKinds), [&](const PictureKindRow& row) { return row.kind == kind; });
}

std::optional<PictureKind> KindOfExtension(std::string_view lowerCaseExtension) {
  for (const auto& e : kExtensions)
    if (e.extension == lowerCaseExtension) return e.kind;
  return std::nullopt;
}

std::string_view ExtensionOf(PictureKind kind) {
  for (const auto& e : kExtensions)
    if (e.kind == kind) return e.extension;
  return {};
}

std::string OtherKindsBytes(PictureKind kind, std::span<const std::uint8_t> first) {
  // The file's own kind goes first, so a .bmp starting "BM" passes even if " EMF" happens to lie
  // at byte 40.
  if (HasSignatureOf(kind, first)) return {};
  for (const auto& s : kSignatures) {
    if (s.kind == kind || !Starts(first, s.at, s.bytes)) continue;
    const std::string bytes = "its bytes are those of " + std::string(RowOf(s.kind).name);
    // Several formats share this kind, so ExtensionOf would answer "czi" for an ND2 file too;
    // converting is advised instead of renaming.
    if (s.kind == K::kMakers) return bytes + ": convert it to OME-TIFF first, for example with bfconvert";
    return bytes + ": rename it ." + std::string(ExtensionOf(s.kind));
  }
  // Bytes that match no signature are no ground for refusal here.
  return {};
}

std::vector<FileType> PictureFileTypes() {
  std::string all, patterns;
  std::vector<FileType> types;
  for (const auto& e : kExtensions) {
    const std::string_view shown = RowOf(e.kind).shown;
    if (shown.empty()) continue;
    const std::string pattern = "*." + std::string(e.extension);
    all += (all.empty() ? "" : ";") + pattern;
    patterns += (patterns.empty() ? "" : " ") + pattern;
    const std::string entry = std::string(shown) + " (" + pattern + ")";
    types.push_back({entry, entry});
  }
  // Added after the loop, when both lists are complete, and put in front: semicolons join the
  // patterns shown, spaces those of the filter.
  types.insert(types.begin(), {"All (" + all + ")", "All (" + patterns + ")"});
  return types;
}

}  // namespace platform
