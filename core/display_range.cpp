/*
 * Turns a display range asked for as text, or none, into whole LO and HI values, and maps samples
 * through them to 8 bits. RangeSpec::Parse reads the text without knowing the samples;
 * RangeRefusal then tells whether it suits their type, and RangeFor settles it, working from the
 * counts where the range is automatic. MappingTable spreads the result over a table, which
 * MapUnsigned16 needs as well as the range. Counts and tables share one indexing: entry i stands
 * for the type's lowest value plus i.
 */
#include "core/display_range.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace core {

namespace {
__extension__ typedef unsigned __int128 Wide;  // products of two 64-bit counts, exactly
}  // namespace

std::string SampleType::Text() const { return (isSigned ? "signed " : "") + std::to_string(bits) + "-bit"; }

std::vector<std::uint8_t> MappingTable(const DisplayRange& range, const SampleType& type) {
  std::vector<std::uint8_t> table(type.Count());
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = Mapped(type.Lowest() + std::int64_t(i), range);
  return table;
}

namespace {

void LookUp(const std::uint16_t* values, std::size_t n, const std::uint8_t* table, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = table[values[i]];
}

#if defined(__x86_64__)
// floor(d * 255 / span + 1/2) for d = clamp(v - LO, 0, span), in doubles:
// the product's error (under 2^-44) and the 2^-30 added are both far below
// the 1 / (2 span) by which a quotient that is no whole number misses one,
// so each floor is exact, and a whole quotient is not taken for the one below.
__attribute__((target("avx2,fma"))) std::size_t MapUnsigned16Wide(const std::uint16_t* values, std::size_t n,
                                                                   const DisplayRange& range, std::uint8_t* out) {
  // The caller has checked 0 <= LO < HI <= 65535, so the span fits 16 bits and is not 0. The casts
  // to signed below only pass the bits on.
  const std::uint16_t span = std::uint16_t(range.hi - range.lo);
  const __m256i lo = _mm256_set1_epi16(std::int16_t(range.lo)), most = _mm256_set1_epi16(std::int16_t(span));
  const __m256d scale = _mm256_set1_pd(255.0 / span), half = _mm256_set1_pd(0.5 + 0x1p-30);
  const auto quarter = [&](__m128i d) __attribute__((target("avx2,fma"))) {
    return _mm256_cvttpd_epi32(_mm256_fmadd_pd(_mm256_cvtepi32_pd(d), scale, half));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    // The saturating subtraction turns values below LO into 0, and the minimum holds those above
    // HI at the span. With 100:4000, 50 gives 0 and 5000 gives 4900, cut to 3900, which scales to
    // 255.
    const __m256i d = _mm256_min_epu16(_mm256_subs_epu16(v, lo), most);
    const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(d));
    const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(d, 1));
    // Results are at most 255, so neither pack changes a value. Packing 128-bit halves keeps the
    // samples in order; a 256-bit pack would interleave its two lanes.
    const __m128i first = _mm_packus_epi32(quarter(_mm256_castsi256_si128(low)), quarter(_mm256_extracti128_si256(low, 1)));
    const __m128i second = _mm_packus_epi32(quarter(_mm256_castsi256_si128(high)), quarter(_mm256_extracti128_si256(high, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(first, second));
  }
  // A multiple of 16: the up to 15 values left over are the caller's to map.
  return i;
}
#endif

// Counts `n` samples `step` apart; unrolled, so that four increments are under way at once.
template <class Sample>
void Count(std::vector<std::uint64_t>& counts, const Sample* samples, std::size_t n, std::size_t step) {
  // Each word is itself the index, unchecked, so it must be below counts.size().
  std::size_t i = 0;
  if (step == 1) {
    for (; i + 4 <= n; i += 4) {
      ++counts[samples[i]];
      ++counts[samples[i + 1]];
      ++counts[samples[i + 2]];
      ++counts[samples[i + 3]];
    }
  }
  for (; i < n; ++i) ++counts[samples[i * step]];
}

}  // namespace

void MapUnsigned16(const std::uint16_t* values, std::size_t n, const DisplayRange& range, const std::uint8_t* table,
                   std::uint8_t* out) {
  std::size_t done = 0;
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  // Any other range leaves `done` at 0, and the table maps everything. A HI of 65536, which
  // AutoRange gives for a picture holding only 65535, goes that way.
  if (wide && range.lo >= 0 && range.hi <= 0xFFFF && range.lo < range.hi) done = MapUnsigned16Wide(values, n, range, out);
#endif
  LookUp(values + done, n - done, table, out + done);
}

// Own() separates shared counts before the first increment, so copies of this histogram keep their
// numbers.
void Histogram::Add(const std::uint8_t* samples, std::size_t n, std::size_t step) { Count(Own(), samples, n, step); }
void Histogram::Add(const std::uint16_t* samples, std::size_t n, std::size_t step) { Count(Own(), samples, n, step); }

void Histogram::Merge(const Histogram& other) {
  std::vector<std::uint64_t>& counts = Own();
  const std::vector<std::uint64_t>& more = other.Counts();
  // Entries are added by index, not by value, so the sums are right only where both types have the
  // same lowest value; entries past the shorter list are dropped.
  for (std::size_t v = 0; v < counts.size() && v < more.size(); ++v) counts[v] += more[v];
}

std::uint64_t Histogram::Total() const {
  std::uint64_t total = 0;
  for (std::uint64_t c : Counts()) total += c;
  return total;
}

DisplayRange AutoRange(const Histogram& histogram, std::uint32_t saturatedPpm) {
  const auto& counts = histogram.Counts();
  const std::uint64_t n = histogram.Total();
  // Without samples the searches for a count above 0 further down would run off the table.
  if (n == 0) return {0, 1};
  // "More than N*S/200 samples", S in percent, is 2,000,000 * count > N * S in millionths: exact.
  const auto past = [&](std::uint64_t count) {
    // With 1000 samples and 3500 millionths the right side is 3,500,000: one sample gives
    // 2,000,000 and is not past, two give 4,000,000 and are.
    return Wide(count) * 2'000'000 > Wide(n) * saturatedPpm;
  };
  std::size_t lo = 0, hi = counts.size() - 1;
  for (std::uint64_t below = 0; lo < counts.size(); ++lo)
    if (past(below += counts[lo])) break;
  for (std::uint64_t above = 0;; --hi) {
    // The test for 0 ends the scan before the unsigned index can wrap.
    if (past(above += counts[hi]) || hi == 0) break;
  }
  // The ends can meet: of 1000 samples, 999 of value 5 and one of 9, both scans stop at 5. The
  // smallest and largest values, 5 and 9, are taken instead.
  if (hi <= lo) {
    lo = 0;
    while (counts[lo] == 0) ++lo;
    hi = counts.size() - 1;
    while (counts[hi] == 0) --hi;
  }
  const std::int64_t lowest = histogram.Type().Lowest();
  return {lowest + std::int64_t(lo), lowest + std::int64_t(std::max(hi, lo + 1))};
}

Clipped ClippedBy(const DisplayRange& range, const Histogram& histogram) {
  const auto& counts = histogram.Counts();
  std::uint64_t low = 0, high = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::int64_t v = histogram.Type().Lowest() + std::int64_t(i);
    // Samples equal to LO or HI are not counted as clipped, though they map to 0 and 255.
    if (v < range.lo) low += counts[i];
    if (v > range.hi) high += counts[i];
  }
  // At least 1, so an empty histogram gives shares of 0 rather than a division by zero.
  const double n = double(std::max<std::uint64_t>(histogram.Total(), 1));
  return {double(low) / n, double(high) / n};
}

namespace {

std::optional<std::uint32_t> Number(std::string_view text, std::uint32_t largest) {
  const auto value = ParseWhole<std::uint32_t>(text);
  return value && *value <= largest ? value : std::nullopt;
}

// A percent of at most 4 decimals below 100, in millionths of the whole.
std::optional<std::uint32_t> Percent(std::string_view text) {
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || fraction.size() > 4 || (dot != std::string_view::npos && fraction.empty())) return std::nullopt;
  // The limit of 99 keeps the result below 1,000,000, so in AutoRange the count of all samples is
  // always past the threshold.
  const auto units = Number(whole, 99);
  const auto parts = fraction.empty() ? std::optional<std::uint32_t>(0) : Number(fraction, 9999);
  if (!units || !parts) return std::nullopt;
  std::uint32_t ppm = *parts;
  // Pads the fraction to four decimals: "12.5" has 5 become 5000, and the result is 125000.
  for (std::size_t i = fraction.size(); i < 4; ++i) ppm *= 10;
  return *units * 10000 + ppm;
}

}  // namespace

std::optional<RangeSpec> RangeSpec::Parse(std::string_view text, std::string& why) {
  // Set before anything is parsed, so it is filled on success too; only the returned value tells
  // whether the text was accepted.
  why = "auto, auto:PERCENT (below 100), LO:HI (LO < HI: whole numbers from -32768 to 65535, or decimal ones for "
        "floating-point samples), bits:N (1 to 16) or full";
  RangeSpec spec;
  if (text == "auto") return spec;
  if (text == "full") {
    spec.kind = Kind::kFull;
    return spec;
  }
  // The prefixed forms contain a colon themselves, so they must be recognised before the split
  // into LO and HI.
  if (text.rfind("auto:", 0) == 0) {
    const auto percent = Percent(text.substr(5));
    if (!percent) return std::nullopt;
    spec.saturatedPpm = *percent;
    return spec;
  }
  if (text.rfind("bits:", 0) == 0) {
    const auto bits = Number(text.substr(5), 16);
    if (!bits || *bits < 1) return std::nullopt;
    spec.kind = Kind::kBits;
    spec.bits = int(*bits);
    return spec;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Every value a signed or unsigned 16-bit sample takes.
  const auto value = [](std::string_view v) {
    const auto n = ParseWhole<std::int64_t>(v);
    return n && *n >= -32768 && *n <= 65535 ? n : std::nullopt;
  };
  const auto lo = value(text.substr(0, colon)), hi = value(text.substr(colon + 1));
  // One end that is no whole number of 16 bits makes both decimal: "0:70000" ends up here as well
  // as "0.5:3".
  if (!lo || !hi) {
    const auto decimal = [](std::string_view v) -> std::optional<double> {
      double d = 0;
      const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), d);
      // from_chars stops at the first character it cannot use and accepts "inf" and "nan", hence
      // the checks on the end and on finiteness.
      return !v.empty() && error == std::errc() && end == v.data() + v.size() && std::isfinite(d) ? std::optional(d) : std::nullopt;
    };
    const auto dlo = decimal(text.substr(0, colon)), dhi = decimal(text.substr(colon + 1));
    if (!dlo || !dhi || !(*dhi > *dlo)) return std::nullopt;
    spec.kind = Kind::kDecimal;
    spec.decimalLo = *dlo, spec.decimalHi = *dhi, spec.decimalText = std::string(text);
    return spec;
  }
  if (*hi <= *lo) return std::nullopt;
  spec.kind = Kind::kFixed;
  spec.fixed = {*lo, *hi};
  return spec;
}

std::string RangeSpec::Text() const {
  switch (kind) {
    case Kind::kFull:
      return "full";
    case Kind::kBits:
      return "bits:" + std::to_string(bits);
    case Kind::kFixed:
      return std::to_string(fixed.lo) + ":" + std::to_string(fixed.hi);
    case Kind::kDecimal:
      return decimalText;
    case Kind::kAuto:
      break;
  }
  if (saturatedPpm == kAutoSaturated) return "auto";
  // Adding 10000 and dropping the leading 1 keeps the zeros in front: 500 becomes "0500", then
  // "05", and the text is "auto:0.05".
  std::string fraction = std::to_string(saturatedPpm % 10000 + 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return "auto:" + std::to_string(saturatedPpm / 10000) + (fraction.empty() ? "" : "." + fraction);
}

std::string RangeRefusal(const RangeSpec& spec, const SampleType& type) {
  if (spec.kind == RangeSpec::Kind::kBits && type.isSigned)
    return "its samples are " + type.Text() + ": bits:N is for unsigned samples; give the range as LO:HI";
  if (spec.kind == RangeSpec::Kind::kDecimal)
    return "its samples are " + type.Text() + " whole numbers: " + spec.decimalText +
           " is for floating-point samples; give LO:HI as whole numbers from -32768 to 65535";
  return {};
}

DisplayRange RangeFor(const std::optional<RangeSpec>& spec, const Histogram& histogram) {
  const SampleType& type = histogram.Type();
  if (!spec) return type == SampleType{8, false} ? DisplayRange{0, 255} : AutoRange(histogram);
  switch (spec->kind) {
    case RangeSpec::Kind::kFull:
      return {type.Lowest(), type.Highest()};
    case RangeSpec::Kind::kBits:
      return {0, (std::int64_t{1} << spec->bits) - 1};
    case RangeSpec::Kind::kFixed:
      return spec->fixed;
    case RangeSpec::Kind::kDecimal: {  // refused for whole numbers (RangeRefusal); the nearest whole range that holds it
      // Clamped before the cast, since converting a double beyond 64 bits is undefined. 0.2:0.7
      // becomes 0 to 1; where both ends clamp to the same number, lo + 1 still keeps HI above LO.
      const auto lo = std::int64_t(std::clamp(std::floor(spec->decimalLo), -1e18, 1e18));
      return {lo, std::max(lo + 1, std::int64_t(std::clamp(std::ceil(spec->decimalHi), -1e18, 1e18)))};
    }
    case RangeSpec::Kind::kAuto:
      break;
  }
  return AutoRange(histogram, spec->saturatedPpm);
}

}  // namespace core
