#include "base/hash_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using seltra::base::HashIndex;
using seltra::base::Slots;

// Keys are the caller's: here, numbers in a vector, indexed by value. A
// hash function with few distinct results forces long clusters, collisions
// of whole tags, and clusters that wrap around the end of the slots.
struct Keys {
  std::vector<std::uint64_t> keys;
  std::uint64_t (*hash)(std::uint64_t);

  auto same(std::uint64_t key) const {
    return [this, key](std::uint32_t v) { return keys[v] == key; };
  }
};

std::uint64_t few_hashes(std::uint64_t key) {
  return (key % 7 * 0x9E3779B97F4A7C15ULL) ^ (key % 7);
}
std::uint64_t near_the_end(std::uint64_t key) {
  return std::uint64_t{0xFFFFFFFFu - key % 3} << 32;  // homes in the last slots
}
std::uint64_t spread(std::uint64_t key) {
  return key * 0x9E3779B97F4A7C15ULL;
}

// Random inserts, finds and (Tagged only) erases, checked against
// std::unordered_map. A Compact table is reserved for all of them up front.
template <unsigned N, unsigned D, Slots S = Slots::Tagged>
void differential(std::uint64_t (*hash)(std::uint64_t), unsigned seed) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  Keys store{{}, hash};
  HashIndex<N, D, S> index;
  if constexpr (S == Slots::Compact) index.reserve(300);
  std::unordered_map<std::uint64_t, std::uint32_t> model;
  for (int step = 0; step < 4000; ++step) {
    const std::uint64_t key = rng() % 300;
    const auto found = index.find(hash(key), store.same(key));
    const auto it = model.find(key);
    ASSERT_EQ(found.has_value(), it != model.end()) << "key " << key << " step " << step;
    if (found) {
      ASSERT_EQ(*found, it->second);
    }
    switch (rng() % 3) {
      case 0:
        if (!found) {
          const auto v = static_cast<std::uint32_t>(store.keys.size());
          store.keys.push_back(key);
          index.insert(hash(key), v);
          model.emplace(key, v);
        }
        break;
      case 1:
        if constexpr (S == Slots::Tagged) {
          if (!found) break;
          index.erase(hash(key), *found);
          model.erase(key);
        }
        break;
      default: {
        const std::uint32_t v = index.find_or_insert(hash(key), store.same(key), [&] {
          store.keys.push_back(key);
          return static_cast<std::uint32_t>(store.keys.size() - 1);
        });
        EXPECT_EQ(v, model.try_emplace(key, v).first->second);
      }
    }
    ASSERT_EQ(index.size(), model.size());
  }
  for (const auto& [key, v] : model) EXPECT_EQ(index.find(hash(key), store.same(key)), v);
}

TEST(HashIndex, AgreesWithAMapUnderCollisionsWrapAroundAndGrowth) {
  for (unsigned seed : {1u, 2u, 3u}) {
    differential<1, 2>(few_hashes, seed);
    differential<3, 4>(few_hashes, seed);
    differential<1, 2>(near_the_end, seed);
    differential<3, 4>(near_the_end, seed);
    differential<3, 4>(spread, seed);
    differential<1, 2, Slots::Compact>(few_hashes, seed);
    differential<1, 2, Slots::Compact>(near_the_end, seed);
  }
}

TEST(HashIndex, ReserveKeepsEveryValueAndMakesRoom) {
  Keys store{{}, spread};
  HashIndex<1, 2> index;
  EXPECT_FALSE(index.find(spread(5), store.same(5)));  // empty index
  for (std::uint32_t v = 0; v < 20; ++v) {
    store.keys.push_back(v);
    index.insert(spread(v), v);
  }
  index.reserve(1000);
  for (std::uint32_t v = 0; v < 20; ++v) EXPECT_EQ(index.find(spread(v), store.same(v)), v);
  EXPECT_FALSE(index.find(spread(20), store.same(20)));
}

}  // namespace
