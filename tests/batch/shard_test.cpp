/*
 * Checks how a run of pairs is split into shards, how the text of a --shard option becomes a
 * shard, and how a CPU quota is read. ParseShard gets its environment through a callable that maps
 * a variable name to a string or to null, so the tests feed it maps and leave the real environment
 * alone. Accepted texts are checked by their k and n, refused ones by the exact wording of the
 * exception.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "batch/shard.h"
#include "platform/program/cpus.h"

namespace {

// The N shards of a run are disjoint and together the whole run, whatever its size.
TEST(Shard, TheShardsOfARunAreDisjointAndWhole) {
  // The sizes cover an empty run and runs smaller than the shard count: with 7 pairs and 64
  // shards, 57 shards take nothing.
  for (std::size_t pairs : {0u, 1u, 2u, 7u, 40u, 1000u})
    for (int n : {1, 2, 3, 4, 7, 64, 2000}) {
      std::vector<int> takers(pairs, 0);
      // Holds one entry for each shard, and n is at least 1, so max_element and min_element below
      // have an element to point at.
      std::vector<std::size_t> counts;
      for (int k = 1; k <= n; ++k) {
        const batch::Shard shard{k, n};
        std::size_t count = 0;
        for (std::size_t i = 0; i < pairs; ++i)
          if (shard.Takes(i)) ++takers[i], ++count;
        counts.push_back(count);
      }
      // A count of 0 would be a pair that no shard takes, 2 a pair done twice.
      for (std::size_t i = 0; i < pairs; ++i) ASSERT_EQ(takers[i], 1) << pairs << " pairs, " << n << " shards, pair " << i;
      // Round-robin: no shard has more than one pair over another.
      EXPECT_LE(*std::max_element(counts.begin(), counts.end()) - *std::min_element(counts.begin(), counts.end()), 1u);
    }
}

// Returns the message of the std::invalid_argument that ParseShard throws, or an empty string if
// the text is accepted. Other exception types pass through and fail the calling test.
std::string Refusal(const std::string& text, const std::map<std::string, std::string>& variables) {
  try {
    batch::ParseShard(text, [&](const char* name) {
      const auto found = variables.find(name);
      return found == variables.end() ? nullptr : found->second.c_str();
    });
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(Shard, FromTheCommandLineAndFromASlurmArray) {
  const auto env = [](const std::map<std::string, std::string>& variables) {
    // The closure keeps its own copy of the map, so the pointers it returns stay valid as long as
    // the closure lives.
    return [variables](const char* name) {
      const auto found = variables.find(name);
      return found == variables.end() ? static_cast<const char*>(nullptr) : found->second.c_str();
    };
  };
  const batch::Shard third = batch::ParseShard("3/4", env({}));
  EXPECT_EQ(third.k, 3);
  EXPECT_EQ(third.n, 4);
  const std::map<std::string, std::string> array = {{"SLURM_ARRAY_TASK_ID", "12"}, {"SLURM_ARRAY_TASK_MIN", "10"},
                                                    {"SLURM_ARRAY_TASK_MAX", "13"}, {"SLURM_ARRAY_TASK_COUNT", "4"},
                                                    {"SLURM_ARRAY_TASK_STEP", "1"}};
  // K counts from the array's minimum, 12 - 10 + 1 = 3, and N is its length, 13 - 10 + 1 = 4,
  // which agrees with the COUNT variable.
  const batch::Shard task = batch::ParseShard("slurm", env(array));
  EXPECT_EQ(task.k, 3);
  EXPECT_EQ(task.n, 4);
  // slurm/N: the task's number, whatever the array it runs in (a task resubmitted alone is an array of one).
  const std::map<std::string, std::string> alone = {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "3"},
                                                    {"SLURM_ARRAY_TASK_MAX", "3"}, {"SLURM_ARRAY_TASK_COUNT", "1"}};
  EXPECT_EQ(batch::ParseShard("slurm", env(alone)).n, 1) << "the whole plate: why slurm/N exists";
  // Here K is the task ID itself, with no minimum subtracted, and N comes from the text.
  const batch::Shard resubmitted = batch::ParseShard("slurm/4", env(alone));
  EXPECT_EQ(resubmitted.k, 3);
  EXPECT_EQ(resubmitted.n, 4);
  // Each copy changes one variable of the accepted array, so the refusal can only come from that
  // change. An unset STEP is no reason to refuse: the map named alone has none.
  auto stepped = array;
  stepped["SLURM_ARRAY_TASK_STEP"] = "2";
  auto gaps = array;
  gaps["SLURM_ARRAY_TASK_COUNT"] = "3";
  auto missing = array;
  missing.erase("SLURM_ARRAY_TASK_MIN");
  // Each entry pairs the message received with the one expected; an empty expectation means the
  // text is accepted, as for N at the cap of 1000000.
  const std::pair<std::string, std::string> refused[] = {
      {Refusal("slurm", stepped), "--shard slurm: SLURM_ARRAY_TASK_STEP=2: the array must have no step (--array=MIN-MAX)"},
      {Refusal("slurm", gaps), "--shard slurm: SLURM_ARRAY_TASK_COUNT=3 but the array runs from 10 to 13: it must have no gaps (--array=MIN-MAX)"},
      {Refusal("slurm", missing), "--shard slurm: SLURM_ARRAY_TASK_MIN is not set (not a Slurm job array task?)"},
      {Refusal("slurm/4", {}), "--shard slurm/4: SLURM_ARRAY_TASK_ID is not set (not a Slurm job array task?)"},
      {Refusal("slurm/4", {{"SLURM_ARRAY_TASK_ID", "0"}}), "--shard slurm/4: SLURM_ARRAY_TASK_ID=0 is not from 1 to 4 (submit the array as --array=1-4)"},
      {Refusal("slurm/4", {{"SLURM_ARRAY_TASK_ID", "5"}}), "--shard slurm/4: SLURM_ARRAY_TASK_ID=5 is not from 1 to 4 (submit the array as --array=1-4)"},
      {Refusal("slurm/2000000", {{"SLURM_ARRAY_TASK_ID", "5"}}), "--shard: N may be at most 1000000"},
      {Refusal("slurm/x", {{"SLURM_ARRAY_TASK_ID", "1"}}), "--shard takes K/N, slurm/N or slurm, not 'slurm/x'"},
      {Refusal("0/4", {}), "--shard K/N needs 1 <= K <= N"},
      {Refusal("5/4", {}), "--shard K/N needs 1 <= K <= N"},
      {Refusal("1/x", {}), "--shard takes K/N, slurm/N or slurm, not '1/x'"},
      {Refusal("1/1000000", {}), ""},
      {Refusal("5/1000001", {}), "--shard: N may be at most 1000000"},
      {Refusal("5/2000000", {}), "--shard: N may be at most 1000000"},
      {Refusal("-9223372036854775807/3", {}), "--shard takes K/N, slurm/N or slurm, not '-9223372036854775807/3'"},
      {Refusal("1/99999999999999999999", {}), "--shard takes K/N, slurm/N or slurm, not '1/99999999999999999999'"},
  };
  for (const auto& [got, expected] : refused) EXPECT_EQ(got, expected);
  // Variables at the ends of 64 bits: refused, with no arithmetic on them that could overflow.
  auto huge = array;
  huge["SLURM_ARRAY_TASK_MAX"] = "9223372036854775807";
  huge["SLURM_ARRAY_TASK_MIN"] = "-9223372036854775807";
  EXPECT_EQ(Refusal("slurm", huge), "--shard slurm: SLURM_ARRAY_TASK_MIN=-9223372036854775807 is not a number");
  auto large = array;  // in range, but the sums would pass the cap
  // The length 999999999999 - 0 + 1 equals COUNT, so the array has no gaps and only the cap on N
  // can refuse it.
  large["SLURM_ARRAY_TASK_MAX"] = "999999999999";
  large["SLURM_ARRAY_TASK_MIN"] = "0";
  large["SLURM_ARRAY_TASK_COUNT"] = "1000000000000";
  EXPECT_EQ(Refusal("slurm", large), "--shard: N may be at most 1000000");
  EXPECT_EQ(Refusal("1/1", {}), "");
}

// The text holds a quota and a period, and their ratio is the CPU count. Fractions here go up:
// 150000 / 100000 = 1.5 gives 2, and 0.5 gives 1. No limit, unreadable text and a zero period all
// give nullopt.
TEST(Workers, ACgroupQuotaInCpus) {
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u}, {"50000 100000", 1u},
      {"", std::nullopt},             {"garbage", std::nullopt}, {"100000 0", std::nullopt},
  };
  for (const auto& [text, cpus] : cases) EXPECT_EQ(platform::CpusOfQuota(text), cpus) << text;
  // The number depends on the machine running the test, so only the lower bound is checked.
  EXPECT_GE(platform::UsableCpus(), 1u);
}

}  // namespace
