// Visiting prerequisites in another order than the one written (--shuffle).
#include "shuffle.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>
#include <random>

#include "filedef.h"
#include "makeint.h"

namespace vorn {

namespace {

enum class shuffle_mode { none, reverse, seeded };

shuffle_mode mode = shuffle_mode::none;
std::uint32_t seed = 0;

std::uint32_t draw_seed() {
  std::uint64_t t = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::uint32_t s = static_cast<std::uint32_t>(t ^ (t >> 32));
  try {
    s ^= std::random_device{}();
  } catch (...) {
    // The clock alone will do.
  }
  return s;
}

bool parse_seed(const char* arg, std::uint32_t* out) {
  if (*arg == '\0') return false;
  std::uint64_t n = 0;
  for (const char* p = arg; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > 0xffffffffULL) return false;
  }
  *out = static_cast<std::uint32_t>(n);
  return true;
}

// Each file's order depends on the seed and its name only, so every visit of
// it, in any pass and on either system, takes the same order.
std::uint32_t file_seed(const char* name) {
  std::uint32_t h = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 16777619u;
  }
  return h ^ seed;
}

void shuffle_run(std::vector<dep_visit>& v, std::size_t begin, std::size_t end,
                 std::mt19937& rng) {
  // Only the prerequisites move: where a run starts stays marked.
  if (end - begin < 2) return;
  if (mode == shuffle_mode::reverse) {
    for (std::size_t i = begin, j = end - 1; i < j; ++i, --j) std::swap(v[i].d, v[j].d);
    return;
  }
  // Fisher-Yates by hand: the standard distributions differ between
  // libraries, and a seed must replay the same order everywhere.
  for (std::size_t i = end - 1; i > begin; --i) {
    const std::size_t j = begin + rng() % (i - begin + 1);
    std::swap(v[i].d, v[j].d);
  }
}

}  // namespace

std::string set_shuffle_mode(const char* arg) {
  static bool drawn = false;
  if (std::strcmp(arg, "none") == 0) {
    mode = shuffle_mode::none;
    return "";
  }
  if (std::strcmp(arg, "reverse") == 0) {
    mode = shuffle_mode::reverse;
    return "reverse";
  }
  if (std::strcmp(arg, "random") == 0) {
    if (!drawn) {
      seed = draw_seed();
      drawn = true;
      message(1, "Shuffle seed: %u", static_cast<unsigned int>(seed));
    }
  } else if (!parse_seed(arg, &seed)) {
    fatal(NILF, "invalid --shuffle value '%s': use random, reverse, none or a number", arg);
  }
  mode = shuffle_mode::seeded;
  return std::to_string(seed);
}

std::vector<dep_visit> visit_order(const file* f, dep* deps) {
  std::vector<dep_visit> v;
  for (dep* d = deps; d != nullptr; d = d->next)
    v.push_back({d, d->wait_here != 0 || f->serial_deps != 0});
  // A makefile that forbids parallel jobs relies on its written order.
  if (mode == shuffle_mode::none || not_parallel || f->serial_deps) return v;

  std::mt19937 rng(file_seed(f->name));
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= v.size(); ++i)
    if (i == v.size() || v[i].after_wait) {
      shuffle_run(v, begin, i, rng);
      begin = i;
    }
  return v;
}

}  // namespace vorn
