#pragma once

#include <cstddef>
#include <string>

namespace batch {

// One line of progress that never takes more than `columns` characters, so
// that a narrow terminal does not wrap and scroll it: the count, the rate and
// the time left, and a bar in front where there is room.
std::string ProgressLine(std::size_t done, std::size_t total, double seconds, int columns);

}  // namespace batch
