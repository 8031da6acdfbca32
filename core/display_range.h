#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How samples of more than 8 bits become the 8 bits the composition adds:
// a display range LO..HI spread linearly over 0..255.
namespace core {

// The values a sample holds once read: whole numbers of 8 or 16 bits,
// unsigned or signed (two's complement).
struct SampleType {
  int bits = 16;
  bool isSigned = false;

  bool operator==(const SampleType&) const = default;
  std::int64_t Lowest() const { return isSigned ? -(std::int64_t{1} << (bits - 1)) : 0; }
  std::int64_t Highest() const { return Lowest() + (std::int64_t{1} << bits) - 1; }
  std::size_t Count() const { return std::size_t{1} << bits; }
  // As the report names it: "8-bit", "signed 16-bit".
  std::string Text() const;
};

// Samples LO..HI spread over 0..255: LO and below give 0, HI and above 255. HI > LO.
struct DisplayRange {
  std::int64_t lo = 0, hi = 255;
  bool operator==(const DisplayRange&) const = default;
};

// clamp(floor((v - LO) * 255 / (HI - LO) + 0.5), 0, 255), in integers.
constexpr std::uint8_t Mapped(std::int64_t v, const DisplayRange& r) {
  if (v <= r.lo) return 0;
  if (v >= r.hi) return 255;
  const std::uint64_t span = std::uint64_t(r.hi - r.lo);
  return std::uint8_t((std::uint64_t(v - r.lo) * 510 + span) / (2 * span));
}

// The mapping of every value of `type`, as a table from its lowest value up.
std::vector<std::uint8_t> MappingTable(const DisplayRange& range, const SampleType& type);

// Unsigned 16-bit values mapped by `range` into `out`, `table` being
// MappingTable(range) of unsigned 16-bit values: what the table gives, but
// worked out sixteen values at a time where the processor can (AVX2) and
// LO and HI are values of 16 bits, which is several times as fast as looking
// each one up.
void MapUnsigned16(const std::uint16_t* values, std::size_t n, const DisplayRange& range, const std::uint8_t* table,
                   std::uint8_t* out);

// Every value of a picture's samples, counted, from the type's lowest up.
class Histogram {
 public:
  explicit Histogram(SampleType type = {})
      : type_(type), counts_(std::make_shared<std::vector<std::uint64_t>>(type.Count(), 0)) {}
  const SampleType& Type() const { return type_; }
  // Counts stored words, read as unsigned.
  void Add(const std::uint8_t* samples, std::size_t n, std::size_t step = 1);
  void Add(const std::uint16_t* samples, std::size_t n, std::size_t step = 1);
  // Counts `n` samples of `value`.
  void AddValue(std::int64_t value, std::uint64_t n) { Own()[std::size_t(value - type_.Lowest())] += n; }
  // Adds another picture's counts: as if its samples were added.
  void Merge(const Histogram& other);
  std::uint64_t Total() const;
  // The count of each value, from the type's lowest up.
  const std::vector<std::uint64_t>& Counts() const { return *counts_; }
  std::vector<std::uint64_t>& Counts() { return Own(); }

 private:
  // Copies share their counts until one is changed: a 16-bit picture's take
  // half a megabyte, slow to touch when fresh.
  std::vector<std::uint64_t>& Own() {
    if (counts_.use_count() > 1) counts_ = std::make_shared<std::vector<std::uint64_t>>(*counts_);
    return *counts_;
  }

  SampleType type_;
  std::shared_ptr<std::vector<std::uint64_t>> counts_;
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
  // kDecimal: LO:HI not both whole numbers of 16 bits, for floating-point samples.
  enum class Kind { kAuto, kFixed, kBits, kFull, kDecimal };
  Kind kind = Kind::kAuto;
  std::uint32_t saturatedPpm = kAutoSaturated;  // kAuto
  DisplayRange fixed;                           // kFixed
  double decimalLo = 0, decimalHi = 1;          // kDecimal
  std::string decimalText;                      // kDecimal, as given
  int bits = 16;                                // kBits

  // The range asked for, or nothing with `why` set to what is allowed.
  static std::optional<RangeSpec> Parse(std::string_view text, std::string& why);
  // As it is written back in a record ("auto", "100:4000").
  std::string Text() const;
};

// Why samples of `type` cannot be mapped by `spec` ("" where they can):
// bits:N is for unsigned samples, decimal numbers for floating-point ones.
std::string RangeRefusal(const RangeSpec& spec, const SampleType& type);

// The range for the samples counted in `histogram`: the one asked for where
// one is given (a fixed range past the samples' values is kept as given),
// else the default: unsigned 8-bit samples unchanged, others `auto`.
DisplayRange RangeFor(const std::optional<RangeSpec>& spec, const Histogram& histogram);

}  // namespace core
