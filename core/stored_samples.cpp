#include "core/stored_samples.h"

namespace core {

std::int64_t StoredSamples::ValueOf(std::uint32_t stored, int channel) const {
  if (colourMap) return (*colourMap)[std::size_t(channel) * 256 + stored] >> 8;
  std::uint32_t v = swapped ? (stored >> 8 | (stored & 0xFF) << 8) : stored;
  if (inverted) v ^= (1u << bits) - 1;
  // A signed word's value: its sign bit counts negative.
  return isSigned ? std::int64_t(v) - (std::int64_t(v >> (bits - 1)) << bits) : std::int64_t(v);
}

SampleMapping MapStoredSamples(const StoredSamples& samples, const std::optional<Histogram>& stored,
                               const std::optional<RangeSpec>& range) {
  SampleMapping m;
  const std::uint32_t storedValues = 1u << samples.bits;
  if (stored) {
    m.values = Histogram(samples.ValueType());
    for (std::uint32_t v = 0; v < storedValues; ++v)
      if (const std::uint64_t n = stored->Counts()[v])
        for (int c = 0; c < samples.Channels(); ++c) m.values.AddValue(samples.ValueOf(v, c), n);
    m.range = RangeFor(range, m.values);
    m.clipped = ClippedBy(m.range, m.values);
  }
  const SampleType type = samples.ValueType();
  const std::vector<std::uint8_t> mapped = MappingTable(m.range, type);
  for (int c = 0; c < samples.Channels(); ++c) {
    m.tables[std::size_t(c)].resize(storedValues);
    for (std::uint32_t v = 0; v < storedValues; ++v)
      m.tables[std::size_t(c)][v] = mapped[std::size_t(samples.ValueOf(v, c) - type.Lowest())];
  }
  return m;
}

}  // namespace core
