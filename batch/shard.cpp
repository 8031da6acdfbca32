/*
 * Turns the text of --shard into a checked shard number and count. ParseShard tells the three
 * forms apart and takes the numbers from the text, from Slurm's variables through the
 * `environment` function, or from both. Each form ends in Checked, and each refusal is a
 * std::invalid_argument whose message names the option.
 */
#include "batch/shard.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/text.h"

namespace batch {

namespace {

// A whole number well inside 64 bits, so that sums and differences of two cannot overflow.
std::optional<std::int64_t> Number(std::string_view text) {
  // 2^50, so max - min + 1 in FromSlurm stays near 2^51 at most. A number beyond it is treated as
  // no number.
  constexpr std::int64_t kLargest = std::int64_t{1} << 50;
  const auto value = core::ParseWhole<std::int64_t>(text);
  return value && *value >= -kLargest && *value <= kLargest ? value : std::nullopt;
}

// With 1 <= k <= n <= kMaxShards established, both fit an int and the narrowing loses nothing.
Shard Checked(std::int64_t k, std::int64_t n) {
  if (n > kMaxShards) throw std::invalid_argument("--shard: N may be at most " + std::to_string(kMaxShards));
  if (n < 1 || k < 1 || k > n) throw std::invalid_argument("--shard K/N needs 1 <= K <= N");
  return {int(k), int(n)};
}

// A Slurm variable's number; `form` is the option's value, as a refusal names it.
std::int64_t SlurmNumber(const std::function<const char*(const char*)>& environment, const char* name,
                         const std::string& form) {
  const char* value = environment(name);
  if (value == nullptr) throw std::invalid_argument("--shard " + form + ": " + name + " is not set (not a Slurm job array task?)");
  const auto number = Number(value);
  if (!number) throw std::invalid_argument("--shard " + form + ": " + name + "=" + value + " is not a number");
  return *number;
}

// slurm/N: the task's own number is its shard.
Shard FromSlurmTask(std::int64_t n, const std::function<const char*(const char*)>& environment) {
  const std::string form = "slurm/" + std::to_string(n);
  const std::int64_t id = SlurmNumber(environment, "SLURM_ARRAY_TASK_ID", form);
  // Tested for an N that Checked would accept, so a bad N is refused as such and not blamed on the
  // task. With slurm/10, task 12 is told to use --array=1-10.
  if (n >= 1 && n <= kMaxShards && (id < 1 || id > n))
    throw std::invalid_argument("--shard " + form + ": SLURM_ARRAY_TASK_ID=" + std::to_string(id) + " is not from 1 to " +
                                std::to_string(n) + " (submit the array as --array=1-" + std::to_string(n) + ")");
  return Checked(id, n);
}

// Numbers the tasks from the array's lowest: in --array=5-8, task 6 is shard 6 - 5 + 1 = 2 of 4.
Shard FromSlurm(const std::function<const char*(const char*)>& environment) {
  const auto variable = [&](const char* name) { return SlurmNumber(environment, name, "slurm"); };
  const std::int64_t id = variable("SLURM_ARRAY_TASK_ID"), min = variable("SLURM_ARRAY_TASK_MIN"),
                     count = variable("SLURM_ARRAY_TASK_COUNT"), max = variable("SLURM_ARRAY_TASK_MAX");
  // An unset step is accepted. One that is no number is refused, as an empty optional differs from
  // 1.
  if (const char* step = environment("SLURM_ARRAY_TASK_STEP"); step != nullptr && Number(step) != 1)
    throw std::invalid_argument(std::string("--shard slurm: SLURM_ARRAY_TASK_STEP=") + step +
                                ": the array must have no step (--array=MIN-MAX)");
  // For --array=1,3,7 the count is 3 but the span is 7, so position could not be had from the task
  // number.
  if (max - min + 1 != count)
    throw std::invalid_argument("--shard slurm: SLURM_ARRAY_TASK_COUNT=" + std::to_string(count) +
                                " but the array runs from " + std::to_string(min) + " to " + std::to_string(max) +
                                ": it must have no gaps (--array=MIN-MAX)");
  return Checked(id - min + 1, count);
}

}  // namespace

Shard ParseShard(const std::string& text, const std::function<const char*(const char*)>& environment) {
  if (text == "slurm") return FromSlurm(environment);
  const auto slash = text.find('/');
  const auto refused = [&] { return std::invalid_argument("--shard takes K/N, slurm/N or slurm, not '" + text + "'"); };
  if (slash == std::string::npos) throw refused();
  const std::string_view before = std::string_view(text).substr(0, slash);
  // N is read before the left side, since K/N and slurm/N both need it; "slurm/x" is refused
  // before any variable is looked up.
  const std::optional<std::int64_t> n = Number(std::string_view(text).substr(slash + 1));
  if (!n) throw refused();
  if (before == "slurm") return FromSlurmTask(*n, environment);
  const std::optional<std::int64_t> k = Number(before);
  if (!k) throw refused();
  return Checked(*k, *n);
}

}  // namespace batch
