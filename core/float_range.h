#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/display_range.h"

// Floating-point samples mapped to 8 bits: the auto rule on the exact order
// of the finite samples, found in two passes over them without a copy (a
// count by the upper half of each value's ordered bits, then by the lower
// half within the two blocks that hold the ranks sought).
namespace core {

// A range of floating-point values, LO < HI.
struct FloatRange {
  double lo = 0, hi = 1;
  bool operator==(const FloatRange&) const = default;
};

// clamp(floor((v - LO) * 255 / (HI - LO) + 0.5), 0, 255) in double
// precision; NaN and -inf give 0, +inf 255.
std::uint8_t MappedFloat(float v, const FloatRange& r);

class FloatAuto {
 public:
  explicit FloatAuto(std::uint32_t saturatedPpm = kAutoSaturated) : saturatedPpm_(saturatedPpm) {}

  // Pass 1: every sample.
  void CountFirst(const float* samples, std::size_t n);
  // Whether a second pass is wanted (none where no sample is finite).
  bool WantsSecond();
  // Pass 2: every sample again.
  void CountSecond(const float* samples, std::size_t n);
  // The range by the rule; nothing where no sample is finite.
  std::optional<FloatRange> Range() const;
  std::uint64_t Finite() const { return finite_; }
  std::uint64_t NotFinite() const { return notFinite_; }

 private:
  // A rank sought: its block of the upper halves, the rank within it, and the lower halves counted there.
  struct Rank {
    std::uint64_t rank = 0;
    std::uint32_t block = 0;
    std::uint64_t within = 0;
    std::vector<std::uint64_t> lower;
  };
  void Locate(Rank& r) const;
  static float ValueAt(const Rank& r);

  std::uint32_t saturatedPpm_;
  std::vector<std::uint64_t> upper_ = std::vector<std::uint64_t>(65536, 0);
  std::uint64_t finite_ = 0, notFinite_ = 0;
  float smallest_ = 0, largest_ = 0;
  Rank low_, high_;
};

// The shares of samples below LO and above HI of all samples but NaN, and
// the samples that are not finite (NaN and infinities).
struct FloatClipCount {
  std::uint64_t below = 0, above = 0, all = 0, notFinite = 0;
  void Add(const float* samples, std::size_t n, const FloatRange& range);
  Clipped Shares() const;
};

}  // namespace core
