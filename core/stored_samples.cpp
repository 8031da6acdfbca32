/*
 * Turns stored sample words into the values they stand for and into 8-bit lookup tables.
 * MapStoredSamples recounts the stored histogram through ValuesOf, takes the range from those
 * values, and builds tables indexed by the stored word, so rows need no decoding.
 */
#include "core/stored_samples.h"

namespace core {

std::int64_t StoredSamples::ValueOf(std::uint32_t stored, int channel) const {
  if (colourMap) return (*colourMap)[std::size_t(channel) * 256 + stored] >> 8;
  // Byte order is undone first, since the complement and the sign bit apply to the value in
  // machine order. Signed 8-bit 255 gives 255 - 256 = -1.
  std::uint32_t v = swapped ? (stored >> 8 | (stored & 0xFF) << 8) : stored;
  if (inverted) v ^= (1u << bits) - 1;
  // A signed word's value: its sign bit counts negative.
  return isSigned ? std::int64_t(v) - (std::int64_t(v >> (bits - 1)) << bits) : std::int64_t(v);
}

Histogram ValuesOf(const StoredSamples& samples, const Histogram& stored) {
  const SampleType type = samples.ValueType();
  if (samples.WordsAreValues() && stored.Type() == type) return stored;
  Histogram values(type);
  // A palette index adds its count once a channel, so the total is three times the samples.
  for (std::uint32_t v = 0; v < (1u << samples.bits); ++v)
    if (const std::uint64_t n = stored.Counts()[v])
      for (int c = 0; c < samples.Channels(); ++c) values.AddValue(samples.ValueOf(v, c), n);
  return values;
}

SampleMapping MapStoredSamples(const StoredSamples& samples, const std::optional<Histogram>& stored,
                               const std::optional<RangeSpec>& range) {
  SampleMapping m;
  const std::uint32_t storedValues = 1u << samples.bits;
  const SampleType type = samples.ValueType();
  // Then the words' counts and table are the values'.
  const bool sameValues = samples.WordsAreValues() && (!stored || stored->Type() == type);
  if (stored) {
    m.values = ValuesOf(samples, *stored);
    m.range = RangeFor(range, m.values);
    m.clipped = ClippedBy(m.range, m.values);
  }
  std::vector<std::uint8_t> mapped = MappingTable(m.range, type);
  if (sameValues) {
    m.tables[0] = std::move(mapped);
    return m;
  }
  for (int c = 0; c < samples.Channels(); ++c) {
    m.tables[std::size_t(c)].resize(storedValues);
    // mapped begins at the type's lowest value, hence the subtraction.
    for (std::uint32_t v = 0; v < storedValues; ++v)
      m.tables[std::size_t(c)][v] = mapped[std::size_t(samples.ValueOf(v, c) - type.Lowest())];
  }
  return m;
}

}  // namespace core
