#include "core/stored_samples.h"

namespace core {

std::uint32_t StoredSamples::ValueOf(std::uint32_t stored, int channel) const {
  if (colourMap) return (*colourMap)[std::size_t(channel) * 256 + stored] >> 8;
  const std::uint32_t v = swapped ? (stored >> 8 | (stored & 0xFF) << 8) : stored;
  return inverted ? ((1u << bits) - 1) ^ v : v;
}

SampleMapping MapStoredSamples(const StoredSamples& samples, const std::optional<Histogram>& stored,
                               const std::optional<RangeSpec>& range) {
  SampleMapping m;
  const std::uint32_t storedValues = 1u << samples.bits;
  if (stored) {
    m.values = Histogram(samples.ValueBits());
    for (std::uint32_t v = 0; v < storedValues; ++v)
      if (const std::uint64_t n = stored->Counts()[v])
        for (int c = 0; c < samples.Channels(); ++c) m.values.Counts()[samples.ValueOf(v, c)] += n;
    m.range = RangeFor(range, m.values);
    m.clipped = ClippedBy(m.range, m.values);
  }
  const std::vector<std::uint8_t> mapped = MappingTable(m.range, samples.ValueBits());
  for (int c = 0; c < samples.Channels(); ++c) {
    m.tables[std::size_t(c)].resize(storedValues);
    for (std::uint32_t v = 0; v < storedValues; ++v) m.tables[std::size_t(c)][v] = mapped[samples.ValueOf(v, c)];
  }
  return m;
}

}  // namespace core
