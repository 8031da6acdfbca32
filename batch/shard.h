#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Splitting one run over several: shard K of N takes the pairs whose
// position in the run's order, counted from 0, is K-1 modulo N.
namespace batch {

// More shards than this are refused: a run split finer is a typing error,
// not a cluster (Slurm's own arrays stop at a few million tasks).
inline constexpr int kMaxShards = 1'000'000;

struct Shard {
  int k = 1, n = 1;
  bool Takes(std::size_t position) const { return position % std::size_t(n) == std::size_t(k - 1); }
  // Lines that belong to no pair are reported by one shard only.
  bool First() const { return k == 1; }
};

// "K/N", or "slurm" for a Slurm job array's task: K and N from
// SLURM_ARRAY_TASK_ID, _MIN and _COUNT, which `environment` gives. Throws
// std::invalid_argument with the reason for anything else, N past
// kMaxShards, an array with a step or gaps, or a variable missing.
Shard ParseShard(const std::string& text, const std::function<const char*(const char*)>& environment);

}  // namespace batch
