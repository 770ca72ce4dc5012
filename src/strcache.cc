// The string cache: strings kept for the whole run are stored once, packed
// back to back into large append-only buffers, and shared by pointer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "hash.h"
#include "makeint.h"

namespace vorn {

namespace {

using sc_buflen_t = std::uint16_t;

struct strcache {
  strcache* next;
  sc_buflen_t end;
  sc_buflen_t bytesfree;
  sc_buflen_t count;
  char buffer[1];
};

constexpr sc_buflen_t CACHE_BUFFER_BASE = 8192;
constexpr sc_buflen_t CACHE_BUFFER_ALLOC(sc_buflen_t s) { return static_cast<sc_buflen_t>(s - 30); }
// The largest buffer the 16-bit fields can describe: 8 * 8192 - 30.
constexpr std::size_t MAX_BUFSIZE = 8 * 8192 - 30;

sc_buflen_t bufsize = CACHE_BUFFER_ALLOC(CACHE_BUFFER_BASE);
strcache* strcache_list = nullptr;  // buffers that still take strings
strcache* fullcache = nullptr;      // retired buffers

// Strings too long for any buffer get a block of their own.
struct bigstring {
  bigstring* next;
  std::size_t size;
  char text[1];
};
bigstring* bigstrings = nullptr;

// Address ranges of every block that holds strings, sorted by start, so the
// pointer test of strcache_iscached is a binary search.
struct range {
  const char* start;
  const char* limit;  // end of the block's storage
  const strcache* sc;  // null for a big string (the whole range is used)
};
std::vector<range>* ranges = nullptr;

unsigned long total_buffers = 0;
unsigned long total_strings = 0;
unsigned long total_size = 0;
unsigned long total_adds = 0;

hash_table strings;

void note_range(const char* start, std::size_t len, const strcache* sc) {
  if (ranges == nullptr) ranges = new std::vector<range>();
  range r{start, start + len, sc};
  auto pos = std::lower_bound(ranges->begin(), ranges->end(), r, [](const range& a, const range& b) {
    return std::less<const char*>()(a.start, b.start);
  });
  ranges->insert(pos, r);
}

strcache* new_cache(strcache** head, sc_buflen_t buflen) {
  strcache* sc = static_cast<strcache*>(xmalloc(sizeof(strcache) - 1 + buflen));
  sc->end = 0;
  sc->count = 0;
  sc->bytesfree = buflen;
  sc->next = *head;
  *head = sc;
  ++total_buffers;
  note_range(sc->buffer, buflen, sc);
  return sc;
}

const char* add_big_string(const char* str, std::size_t len) {
  std::size_t sz = len + 1;
  bigstring* b = static_cast<bigstring*>(xmalloc(sizeof(bigstring) - 1 + sz));
  std::memcpy(b->text, str, len);
  b->text[len] = '\0';
  b->size = sz;
  b->next = bigstrings;
  bigstrings = b;
  note_range(b->text, sz, nullptr);
  ++total_strings;
  total_size += sz;
  return b->text;
}

const char* add_string(const char* str, std::size_t len) {
  std::size_t sz = len + 1;
  if (sz > MAX_BUFSIZE) return add_big_string(str, len);

  strcache* sp = nullptr;
  strcache** spp = &strcache_list;
  if (sz > bufsize) {
    // No buffer can hold it: make buffers large enough from now on.
    std::size_t n = CACHE_BUFFER_BASE;
    while (n - 30 < sz) n += CACHE_BUFFER_BASE;
    bufsize = static_cast<sc_buflen_t>(n - 30);
    sp = new_cache(&strcache_list, bufsize);
    spp = &strcache_list;
  } else {
    // A buffer with exactly SZ bytes free is passed over.
    for (; *spp; spp = &(*spp)->next)
      if ((*spp)->bytesfree > sz) break;
    if (*spp == nullptr) {
      sp = new_cache(&strcache_list, bufsize);
      spp = &strcache_list;
    } else {
      sp = *spp;
    }
  }

  char* res = sp->buffer + sp->end;
  std::memcpy(res, str, len);
  res[len] = '\0';
  sp->end = static_cast<sc_buflen_t>(sp->end + sz);
  sp->bytesfree = static_cast<sc_buflen_t>(sp->bytesfree - sz);
  ++sp->count;
  ++total_strings;
  total_size += sz;

  // Retire a buffer that can no longer take an average string, so that
  // later adds need not look at it.
  if (sp->bytesfree < total_size / total_strings + 1) {
    *spp = sp->next;
    sp->next = fullcache;
    fullcache = sp;
  }
  return res;
}

// No listing follows this table's slots, so it takes the hashes that
// spread names like f00123.o evenly.
constexpr std::uint32_t SEED_1 = 0;
constexpr std::uint32_t SEED_2 = 0x5bd1e995;

// The hashes of the strings handed out lately, by address.  The file table
// hashes the same cached names again and again (a prerequisite is cached
// as its list is read, then entered; one header is named by many objects),
// so the hashes it takes are kept here beside the one the cache found the
// string by.  Cached strings never move or change, so an entry whose TEXT
// is the string asked about is right.
struct known_name {
  const char* text;
  std::uint32_t key_hash;  // fname_mixed_hash (TEXT, its length, SEED_1)
  std::uint32_t hash_1;    // fname_hash_1 (TEXT), 0 until asked for
  std::uint32_t hash_2;    // fname_hash_2 (TEXT), likewise
};
constexpr std::size_t KNOWN_NAMES = 4096;
known_name known_names[KNOWN_NAMES];

// Strings stored side by side take neighbouring entries.
known_name& known_entry(const char* s) {
  return known_names[(reinterpret_cast<std::uintptr_t>(s) >> 3) & (KNOWN_NAMES - 1)];
}

const char* add_hash(const char* str, std::size_t len) {
  // Hashed once for the lookup and the insertion.
  const std::uint32_t hash = fname_mixed_hash(str, len, SEED_1);
  void** slot = hash_find_slot_hashed_1(&strings, str, hash);
  ++total_adds;
  const char* cached;
  if (!HASH_VACANT(*slot)) {
    cached = static_cast<const char*>(*slot);
  } else {
    cached = add_string(str, len);
    hash_insert_at_hashed(&strings, cached, slot, hash);
  }
  known_name& k = known_entry(cached);
  if (k.text != cached) k = {cached, hash, 0, 0};
  return cached;
}

// HASH (S) through the entry of S, computed once while the entry holds S.
template <std::uint32_t known_name::*Field>
std::uint32_t known_hash(const char* s, std::uint32_t (*hash)(const char*)) {
  known_name& k = known_entry(s);
  if (k.text != s) return hash(s);
  if (k.*Field == 0) k.*Field = hash(s);
  return k.*Field;
}

std::uint32_t str_hash_1(const void* key) {
  const char* s = static_cast<const char*>(key);
  return fname_mixed_hash(s, std::strlen(s), SEED_1);
}
std::uint32_t str_hash_2(const void* key) {
  const char* s = static_cast<const char*>(key);
  return fname_mixed_hash(s, std::strlen(s), SEED_2);
}
int str_hash_cmp(const void* x, const void* y) {
  if (x == y) return 0;
  return fname_cmp(static_cast<const char*>(x), static_cast<const char*>(y));
}

}  // namespace

void strcache_init() {
  // Once per process: a second call must not lose the strings already kept.
  if (strings.ht_vec == nullptr) hash_init(&strings, 8000, str_hash_1, str_hash_2, str_hash_cmp);
}

const char* strcache_add(const char* str) { return add_hash(str, std::strlen(str)); }

const char* strcache_add_len(const char* str, std::size_t len) {
  if (str[len] == '\0') return add_hash(str, len);
  // The hash and comparison need a terminated key.
  char small[256];
  char* key = len < sizeof small ? small : static_cast<char*>(xmalloc(len + 1));
  std::memcpy(key, str, len);
  key[len] = '\0';
  const char* res = add_hash(key, len);
  if (key != small) std::free(key);
  return res;
}

std::uint32_t strcache_key_hash(const char* str) {
  const known_name& k = known_entry(str);
  return k.text == str ? k.key_hash : str_hash_1(str);
}

std::uint32_t strcache_fname_hash_1(const char* str) {
  return known_hash<&known_name::hash_1>(str, fname_hash_1);
}

std::uint32_t strcache_fname_hash_2(const char* str) {
  return known_hash<&known_name::hash_2>(str, fname_hash_2);
}

namespace {

// The block holding STR, or null.
const range* block_of(const char* str) {
  if (ranges == nullptr || ranges->empty()) return nullptr;
  std::less<const char*> before;
  // The last block starting at or before STR.
  auto it = std::upper_bound(ranges->begin(), ranges->end(), str,
                             [&](const char* p, const range& r) { return before(p, r.start); });
  if (it == ranges->begin()) return nullptr;
  --it;
  const char* used_end = it->sc ? it->start + it->sc->end : it->limit;
  return before(str, used_end) ? &*it : nullptr;
}

}  // namespace

int strcache_iscached(const char* str) { return block_of(str) != nullptr ? 1 : 0; }

bool strcache_is_entry(const char* str) {
  // Names asked about one after the other were mostly stored together: the
  // block of the last answer is tried first.
  static range last{};
  std::less<const char*> before;
  const char* used_end = last.sc ? last.start + last.sc->end : last.limit;
  if (last.start == nullptr || before(str, last.start) || !before(str, used_end)) {
    const range* r = block_of(str);
    if (r == nullptr) return false;
    last = *r;
  }
  // Strings are stored back to back, each after its predecessor's terminator.
  return str == last.start || (last.sc != nullptr && str[-1] == '\0');
}

void strcache_each(const std::function<void(const char*, std::size_t)>& fn) {
  if (ranges == nullptr) return;
  for (const range& r : *ranges) {
    const char* end = r.sc ? r.start + r.sc->end : r.limit - 1;
    for (const char* p = r.start; p < end;) {
      const std::size_t len = std::strlen(p);
      fn(p, len);
      p += len + 1;
    }
  }
}

void strcache_print_stats(const char* prefix) {
  const strcache* current = strcache_list;
  if (current == nullptr) {
    std::printf("\n%s No strcache buffers\n", prefix);
    return;
  }

  unsigned long numbuffs = 0, fullbuffs = 0;
  unsigned long totfree = 0, maxfree = 0, minfree = bufsize;
  auto tally = [&](const strcache* sc) {
    ++numbuffs;
    unsigned long bf = sc->bytesfree;
    totfree += bf;
    maxfree = std::max(maxfree, bf);
    minfree = std::min(minfree, bf);
  };
  for (const strcache* sc = current->next; sc; sc = sc->next) tally(sc);
  for (const strcache* sc = fullcache; sc; sc = sc->next) {
    tally(sc);
    ++fullbuffs;
  }

  std::printf("\n%s strcache buffers: %lu (%lu) / strings = %lu / storage = %lu B / avg = %lu B\n",
              prefix, numbuffs + 1, fullbuffs, total_strings, total_size,
              total_size / total_strings);
  std::printf("%s current buf: size = %hu B / used = %hu B / count = %hu / avg = %hu B\n", prefix,
              bufsize, current->end, current->count,
              static_cast<sc_buflen_t>(current->end / current->count));

  if (numbuffs) {
    unsigned long sz = total_size - current->end;
    unsigned long cnt = total_strings - current->count;
    std::printf("%s other used: total = %lu B / count = %lu / avg = %lu B\n", prefix, sz, cnt,
                cnt ? sz / cnt : 0);
    std::printf("%s other free: total = %lu B / max = %lu B / min = %lu B / avg = %hu B\n", prefix,
                totfree, maxfree, minfree, static_cast<sc_buflen_t>(totfree / numbuffs));
  }

  std::printf("\n%s strcache performance: lookups = %lu / hit rate = %lu%%\n", prefix, total_adds,
              static_cast<unsigned long>(100.0 * static_cast<double>(total_adds - total_strings) /
                                         static_cast<double>(total_adds)));
  std::fputs("# hash-table stats:\n# ", stdout);
  hash_print_stats(&strings, stdout);
}

}  // namespace vorn
