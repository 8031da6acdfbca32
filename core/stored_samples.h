#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/display_range.h"

// Samples as a file stores them, mapped to 8 bits in one place: what each
// stored value stands for (its byte order, min-is-white, a palette's colour
// of each index), counted, and the tables the rows are read through.
namespace core {

struct StoredSamples {
  int bits = 8;           // of a stored sample: 8 or 16
  bool isSigned = false;  // two's complement
  bool swapped = false;   // 16-bit samples in the byte order other than the machine's
  bool inverted = false;  // min-is-white: each stands for its complement
  // A palette's colours, red then green then blue, 256 each, 16 bits a
  // channel: each index stands for three values.
  std::optional<std::array<std::uint16_t, 768>> colourMap;

  // The values the samples stand for: a palette's are unsigned 8-bit.
  SampleType ValueType() const { return colourMap ? SampleType{8, false} : SampleType{bits, isSigned}; }
  int Channels() const { return colourMap ? 3 : 1; }
  // Whether each stored word is the unsigned value it stands for.
  bool WordsAreValues() const { return !colourMap && !isSigned && !swapped && !inverted; }
  // The value stored sample `stored` stands for in `channel` (0 unless a palette).
  std::int64_t ValueOf(std::uint32_t stored, int channel) const;
};

struct SampleMapping {
  Histogram values{{8, false}};  // every value counted (every channel's); empty where nothing was counted
  DisplayRange range{0, 255};
  Clipped clipped;
  std::array<std::vector<std::uint8_t>, 3> tables;  // a channel's 8 bits by stored value
};

// The values the samples counted as stored (`stored`: each stored word,
// read as unsigned) stand for, each counted.
Histogram ValuesOf(const StoredSamples& samples, const Histogram& stored);

// The mapping of samples counted as stored (`stored`: each stored word,
// read as unsigned) by the range asked for, or the default (unsigned 8-bit
// values unchanged, others by the auto rule). Without counts, only the
// range of unsigned 8-bit values unchanged can be had.
SampleMapping MapStoredSamples(const StoredSamples& samples, const std::optional<Histogram>& stored,
                               const std::optional<RangeSpec>& range);

// Whether the samples must be counted for that range.
inline bool NeedsCounts(const StoredSamples& samples, const std::optional<RangeSpec>& range) {
  return samples.ValueType() != SampleType{8, false} || range.has_value();
}

}  // namespace core
