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

// "K/N"; "slurm/N" for task K of a Slurm job array submitted as
// --array=1-N, K from SLURM_ARRAY_TASK_ID, so that a task resubmitted on its
// own (--array=K) takes the same share; or "slurm", K and N from the array
// as it runs (SLURM_ARRAY_TASK_ID, _MIN and _COUNT). `environment` gives
// the variables. Throws std::invalid_argument with the reason for anything
// else, N past kMaxShards, a task number outside 1 to N, an array with a
// step or gaps, or a variable missing.
Shard ParseShard(const std::string& text, const std::function<const char*(const char*)>& environment);

}  // namespace batch
