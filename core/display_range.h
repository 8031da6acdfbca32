#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How samples of more than 8 bits become the 8 bits the composition adds:
// a display range LO..HI spread linearly over 0..255.
namespace core {

// Samples LO..HI spread over 0..255: LO and below give 0, HI and above 255. HI > LO.
struct DisplayRange {
  std::uint32_t lo = 0, hi = 255;
  bool operator==(const DisplayRange&) const = default;
};

// clamp(floor((v - LO) * 255 / (HI - LO) + 0.5), 0, 255), in integers.
constexpr std::uint8_t Mapped(std::uint32_t v, const DisplayRange& r) {
  if (v <= r.lo) return 0;
  if (v >= r.hi) return 255;
  const std::uint64_t span = r.hi - r.lo;
  return std::uint8_t((std::uint64_t(v - r.lo) * 510 + span) / (2 * span));
}

// The mapping of every sample value of `bits` bits (8 or 16), as a table.
std::vector<std::uint8_t> MappingTable(const DisplayRange& range, int bits);

// Every value of a picture's samples, counted: 256 values for 8-bit
// samples, 65536 for 16-bit ones.
class Histogram {
 public:
  explicit Histogram(int bits = 16) : counts_(std::size_t{1} << bits, 0) {}
  int Bits() const { return counts_.size() == 256 ? 8 : 16; }
  void Add(const std::uint8_t* samples, std::size_t n, std::size_t step = 1);
  void Add(const std::uint16_t* samples, std::size_t n, std::size_t step = 1);
  // Adds another picture's counts: as if its samples were added.
  void Merge(const Histogram& other);
  std::uint64_t Total() const;
  const std::vector<std::uint64_t>& Counts() const { return counts_; }
  std::vector<std::uint64_t>& Counts() { return counts_; }

 private:
  std::vector<std::uint64_t> counts_;
};

// The rule of `auto`: with S percent of the N samples saturated (S in
// millionths of the whole, 3500 for 0.35 %), LO is the smallest value with
// more than N*S/200 samples at or below it, HI the largest with more than
// N*S/200 samples at or above it; where then HI <= LO, the smallest and the
// largest sample; a picture of one value maps to 0 (HI = LO + 1).
inline constexpr std::uint32_t kAutoSaturated = 3500;
DisplayRange AutoRange(const Histogram& histogram, std::uint32_t saturatedPpm = kAutoSaturated);

// The shares of samples the range clips: below LO and above HI.
struct Clipped {
  double low = 0, high = 0;  // fractions of all samples
};
Clipped ClippedBy(const DisplayRange& range, const Histogram& histogram);

// How a display range is asked for: `auto`, `auto:PERCENT`, `LO:HI`,
// `bits:N` (0 to 2^N - 1), `full` (the whole range of the samples' depth).
struct RangeSpec {
  enum class Kind { kAuto, kFixed, kBits, kFull };
  Kind kind = Kind::kAuto;
  std::uint32_t saturatedPpm = kAutoSaturated;  // kAuto
  DisplayRange fixed;                           // kFixed
  int bits = 16;                                // kBits

  // The range asked for, or nothing with `why` set to what is allowed.
  static std::optional<RangeSpec> Parse(std::string_view text, std::string& why);
  // As it is written back in a record ("auto", "100:4000").
  std::string Text() const;
};

// The range for samples of `bits` bits counted in `histogram`: the one asked for
// where one is given (a fixed range past the samples' depth is kept as
// given), else the default: 8-bit samples unchanged, 16-bit ones `auto`.
DisplayRange RangeFor(const std::optional<RangeSpec>& spec, const Histogram& histogram);

}  // namespace core
