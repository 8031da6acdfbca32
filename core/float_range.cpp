#include "core/float_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace core {

namespace {

__extension__ typedef unsigned __int128 Wide;

// The bits of a finite float, ordered as the values are: negative ones
// reversed below the positive ones.
std::uint32_t OrderedKey(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

float FromKey(std::uint32_t key) {
  const std::uint32_t bits = key & 0x80000000u ? key & 0x7FFFFFFFu : ~key;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

std::uint8_t MappedFloat(float v, const FloatRange& r) {
  // Every term scaled by 2^-9 (exactly): the same roundings as
  // (v - LO) * 255 / (HI - LO), which a range as wide as a double holds
  // would take past the largest double.
  constexpr double kScale = 1.0 / 512;
  const double out = std::floor((v * kScale - r.lo * kScale) * 255.0 / (r.hi * kScale - r.lo * kScale) + 0.5);
  return !(out > 0) ? 0 : out >= 255 ? 255 : std::uint8_t(out);  // NaN gives 0
}

void FloatAuto::CountFirst(const float* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = samples[i];
    if (!std::isfinite(v)) {
      ++notFinite_;
      continue;
    }
    if (finite_++ == 0) smallest_ = largest_ = v;
    smallest_ = v < smallest_ ? v : smallest_;
    largest_ = v > largest_ ? v : largest_;
    ++upper_[OrderedKey(v) >> 16];
  }
}

void FloatAuto::Locate(Rank& r) const {
  std::uint64_t before = 0;
  for (r.block = 0; before + upper_[r.block] <= r.rank; ++r.block) before += upper_[r.block];
  r.within = r.rank - before;
  r.lower.assign(65536, 0);
}

bool FloatAuto::WantsSecond() {
  if (finite_ == 0) return false;
  // "More than N*S/200 samples at or below LO": LO is the value of rank floor(N*S/200), from 0.
  const std::uint64_t skipped = std::uint64_t(Wide(finite_) * saturatedPpm_ / 2'000'000);
  low_.rank = skipped < finite_ ? skipped : finite_ - 1;
  high_.rank = finite_ - 1 - low_.rank;
  Locate(low_);
  Locate(high_);
  return true;
}

void FloatAuto::CountSecond(const float* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(samples[i])) continue;
    const std::uint32_t key = OrderedKey(samples[i]);
    if (key >> 16 == low_.block) ++low_.lower[key & 0xFFFF];
    if (key >> 16 == high_.block) ++high_.lower[key & 0xFFFF];
  }
}

float FloatAuto::ValueAt(const Rank& r) {
  std::uint64_t before = 0;
  std::uint32_t low = 0;
  for (; before + r.lower[low] <= r.within; ++low) before += r.lower[low];
  return FromKey(r.block << 16 | low);
}

std::optional<FloatRange> FloatAuto::Range() const {
  if (finite_ == 0) return std::nullopt;
  double lo = ValueAt(low_), hi = ValueAt(high_);
  if (hi <= lo) lo = smallest_, hi = largest_;
  if (hi <= lo) hi = std::max(lo + 1, std::nextafter(lo, HUGE_VAL));  // one value: every sample maps to 0
  return FloatRange{lo, hi};
}

void FloatClipCount::Add(const float* samples, std::size_t n, const FloatRange& range) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = samples[i];
    notFinite += !std::isfinite(v);
    if (std::isnan(v)) continue;
    ++all;
    below += v < range.lo;
    above += v > range.hi;
  }
}

Clipped FloatClipCount::Shares() const {
  const double n = double(all > 0 ? all : 1);
  return {double(below) / n, double(above) / n};
}

}  // namespace core
