// Open-addressing hash table with double hashing.  Items are the caller's
// records; the table only owns its slot vector.  Deleted slots hold a marker
// so probe chains stay intact, and the vector is rebuilt in place once the
// markers (or the live items) leave fewer than a sixteenth of it empty.
#include "hash.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "makeint.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorn {

namespace {

// The marker points at itself, so it is non-null and can never be an item.
void* deleted_marker = &deleted_marker;

// The smallest power of two greater than N.
std::uint32_t round_up_2(std::uint32_t n) {
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

constexpr std::uint32_t capacity_for(std::uint32_t size) { return size - size / 16; }

void** new_vector(std::uint32_t size) {
  return static_cast<void**>(xcalloc(sizeof(void*) * static_cast<std::size_t>(size)));
}

// Zeroed: a tagged table reads 0 as a vacant slot.
std::uint32_t* new_hashes(std::uint32_t size) {
  return static_cast<std::uint32_t*>(xcalloc(sizeof(std::uint32_t) * static_cast<std::size_t>(size)));
}

void clear_hashes(hash_table* ht) {
  if (ht->ht_hashes != nullptr)
    std::memset(ht->ht_hashes, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(ht->ht_size));
}

std::size_t slot_index(const hash_table* ht, const void* slot) {
  return static_cast<std::size_t>(static_cast<void* const*>(slot) - ht->ht_vec);
}

// The filter has eight bits per slot; its bit for a hash is taken from the
// hash's product with an odd constant, which spreads names that differ in
// a few bytes.
std::size_t filter_words(const hash_table* ht) { return ht->ht_size >= 8 ? ht->ht_size / 8 : 1; }

std::uint64_t filter_bit(const hash_table* ht, std::uint32_t hash, std::size_t* word) {
  // A power of two bits: the top bits of the product index them.
  const int index_bits = std::countr_zero(filter_words(ht)) + 6;
  std::uint64_t i = (static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> (64 - index_bits);
  *word = static_cast<std::size_t>(i / 64);
  return std::uint64_t{1} << (i % 64);
}

void filter_add(hash_table* ht, std::uint32_t hash) {
  std::size_t w;
  std::uint64_t bit = filter_bit(ht, hash, &w);
  ht->ht_filter[w] |= bit;
}

bool filter_may_hold(const hash_table* ht, std::uint32_t hash) {
  std::size_t w;
  std::uint64_t bit = filter_bit(ht, hash, &w);
  return (ht->ht_filter[w] & bit) != 0;
}

// A filter for the items in the vector now.
void build_filter(hash_table* ht) {
  std::free(ht->ht_filter);
  ht->ht_filter = static_cast<std::uint64_t*>(xcalloc(sizeof(std::uint64_t) * filter_words(ht)));
  for (std::uint32_t i = 0; i < ht->ht_size; ++i) {
    const void* item = ht->ht_vec[i];
    if (HASH_VACANT(item)) continue;
    filter_add(ht, ht->ht_tag != nullptr ? ht->ht_hash_1(item) : ht->ht_hashes[i]);
  }
}

void clear_filter(hash_table* ht) {
  if (ht->ht_filter != nullptr) std::memset(ht->ht_filter, 0, sizeof(std::uint64_t) * filter_words(ht));
}

// A tag is never 0: that value marks a vacant slot, so that a probe of a
// tagged table reads the item only where the tag matches or the slot may
// be vacant.
std::uint32_t tag_of(const hash_table* ht, const void* item) {
  const std::uint32_t tag = ht->ht_tag(item);
  return tag != 0 ? tag : 1;
}

// What ht_hashes keeps for ITEM, whose primary hash is HASH_1.
std::uint32_t stored_hash(const hash_table* ht, const void* item, std::uint32_t hash_1) {
  return ht->ht_tag != nullptr ? tag_of(ht, item) : hash_1;
}

// The probe of a tagged table: the walk reads the tags, one cache line
// for sixteen slots, and the slots themselves only where a tag is 0 or TAG.
void** find_tagged_slot(hash_table* ht, const void* key, std::uint32_t hash_1,
                        std::uint32_t hash_2, std::uint32_t tag) {
  void** deleted_slot = nullptr;
  const std::uint32_t mask = ht->ht_size - 1;
  for (;;) {
    const std::uint32_t i = hash_1 & mask;
    const std::uint32_t stored = ht->ht_hashes[i];
    if (stored == tag) {
      void* item = ht->ht_vec[i];
      if (key == item || ht->ht_compare(key, item) == 0) return &ht->ht_vec[i];
      ht->ht_collisions++;
    } else if (stored == 0) {
      void* item = ht->ht_vec[i];
      if (item == nullptr) return deleted_slot ? deleted_slot : &ht->ht_vec[i];
      if (deleted_slot == nullptr) deleted_slot = &ht->ht_vec[i];
    } else {
      ht->ht_collisions++;
    }
    if (hash_2 == 0) hash_2 = ht->ht_hash_2(key) | 1;
    hash_1 += hash_2;
  }
}

// HASH_2 of 0 is computed when a collision first needs it, and so is the
// key's tag unless HAVE_TAG says TAG holds it already.
void** find_slot(hash_table* ht, const void* key, std::uint32_t hash_1, std::uint32_t hash_2,
                 std::uint32_t tag = 0, bool have_tag = false) {
  ht->ht_lookups++;
  if (ht->ht_tag != nullptr)
    return find_tagged_slot(ht, key, hash_1, hash_2, have_tag ? tag : tag_of(ht, key));

  void** deleted_slot = nullptr;
  const std::uint32_t mask = ht->ht_size - 1;
  const std::uint32_t key_hash = hash_1;
  for (;;) {
    const std::uint32_t i = hash_1 & mask;
    void** slot = &ht->ht_vec[i];
    void* item = *slot;
    if (item == nullptr) return deleted_slot ? deleted_slot : slot;
    if (item == hash_deleted_item) {
      if (deleted_slot == nullptr) deleted_slot = slot;
    } else {
      // The identity test first: lookups of interned keys end here cheaply.
      if (key == item || (ht->ht_hashes[i] == key_hash && ht->ht_compare(key, item) == 0))
        return slot;
      ht->ht_collisions++;
    }
    // The step is odd, so with a power-of-two size the chain visits every slot.
    if (hash_2 == 0) hash_2 = ht->ht_hash_2(key) | 1;
    hash_1 += hash_2;
  }
}

void hash_rehash(hash_table* ht) {
  std::uint32_t old_size = ht->ht_size;
  void** old_vec = ht->ht_vec;

  // Grow only when the live items call for it; otherwise the rebuild just
  // sweeps away the deleted markers.
  if (ht->ht_fill >= ht->ht_capacity) {
    ht->ht_size *= 2;
    ht->ht_capacity = capacity_for(ht->ht_size);
  }
  ht->ht_rehashes++;
  std::uint32_t* old_hashes = ht->ht_hashes;
  ht->ht_vec = new_vector(ht->ht_size);
  ht->ht_hashes = new_hashes(ht->ht_size);
  if (ht->ht_filter != nullptr) {
    std::free(ht->ht_filter);
    ht->ht_filter = static_cast<std::uint64_t*>(xcalloc(sizeof(std::uint64_t) * filter_words(ht)));
  }

  // The stored hashes spare computing them again.  Where they are tags, the
  // two probe hashes of every item are computed first, in a loop whose
  // reads of the items do not wait on each other, then the walks place them.
  std::vector<std::uint32_t> probes;
  if (ht->ht_tag != nullptr) {
    probes.reserve(2 * static_cast<std::size_t>(ht->ht_fill));
    for (std::uint32_t i = 0; i < old_size; ++i) {
      if (i + 8 < old_size && !HASH_VACANT(old_vec[i + 8])) __builtin_prefetch(old_vec[i + 8]);
      const void* item = old_vec[i];
      if (HASH_VACANT(item)) continue;
      probes.push_back(ht->ht_hash_1(item));
      probes.push_back(ht->ht_hash_2(item) | 1);
    }
  }
  std::size_t next_probe = 0;
  for (std::uint32_t i = 0; i < old_size; ++i) {
    void* item = old_vec[i];
    if (HASH_VACANT(item)) continue;
    std::uint32_t hash_1 = old_hashes[i], hash_2 = 0;
    if (ht->ht_tag != nullptr) {
      hash_1 = probes[next_probe++];
      hash_2 = probes[next_probe++];
    }
    void** slot = find_slot(ht, item, hash_1, hash_2, old_hashes[i], true);
    *slot = item;
    ht->ht_hashes[slot_index(ht, slot)] = old_hashes[i];
    if (ht->ht_filter != nullptr) filter_add(ht, hash_1);
  }
  ht->ht_empty_slots = ht->ht_size - ht->ht_fill;
  std::free(old_vec);
  std::free(old_hashes);
}

// The item for KEY, whose primary hash is HASH_1.
void* find_item(hash_table* ht, const void* key, std::uint32_t hash_1, std::uint32_t hash_2) {
  if (ht->ht_filter != nullptr && !filter_may_hold(ht, hash_1)) {
    ht->ht_lookups++;  // counted as a lookup that met no collision
    return nullptr;
  }
  void* item = *find_slot(ht, key, hash_1, hash_2);
  return HASH_VACANT(item) ? nullptr : item;
}

}  // namespace

void* hash_deleted_item = &deleted_marker;

void hash_init(hash_table* ht, std::uint32_t size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp) {
  ht->ht_size = round_up_2(size);
  ht->ht_empty_slots = ht->ht_size;
  ht->ht_vec = new_vector(ht->ht_size);
  ht->ht_hashes = new_hashes(ht->ht_size);
  ht->ht_capacity = capacity_for(ht->ht_size);
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_hash_1 = hash_1;
  ht->ht_hash_2 = hash_2;
  ht->ht_compare = hash_cmp;
  ht->ht_filter = nullptr;  // the record may be fresh from malloc
  ht->ht_tag = nullptr;
}

void hash_load(hash_table* ht, void* item_table, std::uint32_t cardinality, std::uint32_t size) {
  char* items = static_cast<char*>(item_table);
  for (std::uint32_t i = 0; i < cardinality; ++i) {
    hash_insert(ht, items);
    items += size;
  }
}

void** hash_find_slot(hash_table* ht, const void* key) {
  return find_slot(ht, key, ht->ht_hash_1(key), 0);
}

void** hash_find_slot_hashed(hash_table* ht, const void* key, std::uint32_t hash_1,
                             std::uint32_t hash_2) {
  return find_slot(ht, key, hash_1, hash_2 | 1);
}

void* hash_find_item_hashed(hash_table* ht, const void* key, std::uint32_t hash_1,
                            std::uint32_t hash_2) {
  return find_item(ht, key, hash_1, hash_2 | 1);
}

void* hash_find_item(hash_table* ht, const void* key) { return find_item(ht, key, ht->ht_hash_1(key), 0); }

void* hash_find_item_hashed_1(hash_table* ht, const void* key, std::uint32_t hash_1) {
  return find_item(ht, key, hash_1, 0);
}

void** hash_find_slot_hashed_1(hash_table* ht, const void* key, std::uint32_t hash_1) {
  return find_slot(ht, key, hash_1, 0);
}

void hash_enable_tags(hash_table* ht, hash_func_t tag) {
  if (ht->ht_tag == tag) return;
  ht->ht_tag = tag;
  for (std::uint32_t i = 0; i < ht->ht_size; ++i) {
    const void* item = ht->ht_vec[i];
    ht->ht_hashes[i] = HASH_VACANT(item) ? 0 : stored_hash(ht, item, ht->ht_hash_1(item));
  }
}

void hash_enable_filter(hash_table* ht) {
  if (ht->ht_filter == nullptr) build_filter(ht);
}

void* hash_insert(hash_table* ht, const void* item) {
  void** slot = hash_find_slot(ht, item);
  void* old_item = *slot;
  hash_insert_at(ht, item, slot);
  return HASH_VACANT(old_item) ? nullptr : old_item;
}

void* hash_insert_at(hash_table* ht, const void* item, const void* slot) {
  return hash_insert_at_hashed(ht, item, slot, ht->ht_hash_1(item));
}

void* hash_insert_at_hashed(hash_table* ht, const void* item, const void* slot,
                            std::uint32_t hash) {
  void** s = static_cast<void**>(const_cast<void*>(slot));
  void* old_item = *s;
  if (HASH_VACANT(old_item)) {
    ht->ht_fill++;
    if (old_item == nullptr) ht->ht_empty_slots--;
  }
  *s = const_cast<void*>(item);
  const std::uint32_t stored = stored_hash(ht, item, hash);
  ht->ht_hashes[slot_index(ht, s)] = stored;
  if (ht->ht_filter != nullptr) filter_add(ht, hash);
  if (ht->ht_empty_slots < ht->ht_size - ht->ht_capacity) {
    hash_rehash(ht);
    return find_slot(ht, item, hash, 0, stored, true);
  }
  return s;
}

void* hash_delete(hash_table* ht, const void* item) {
  return hash_delete_at(ht, hash_find_slot(ht, item));
}

void* hash_delete_at(hash_table* ht, const void* slot) {
  void** s = static_cast<void**>(const_cast<void*>(slot));
  void* item = *s;
  if (HASH_VACANT(item)) return nullptr;
  *s = hash_deleted_item;
  ht->ht_hashes[slot_index(ht, s)] = 0;
  ht->ht_fill--;
  return item;
}

void hash_free_items(hash_table* ht) {
  for (std::uint32_t i = 0; i < ht->ht_size; ++i) {
    void* item = ht->ht_vec[i];
    if (!HASH_VACANT(item)) std::free(item);
    ht->ht_vec[i] = nullptr;
  }
  clear_hashes(ht);
  ht->ht_fill = 0;
  ht->ht_empty_slots = ht->ht_size;
  clear_filter(ht);
}

void hash_delete_items(hash_table* ht) {
  if (ht->ht_vec) std::memset(ht->ht_vec, 0, sizeof(void*) * static_cast<std::size_t>(ht->ht_size));
  clear_hashes(ht);
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_empty_slots = ht->ht_size;
  clear_filter(ht);
}

void hash_free(hash_table* ht, int free_items) {
  if (free_items) {
    hash_free_items(ht);
  } else {
    ht->ht_fill = 0;
    ht->ht_empty_slots = ht->ht_size;
  }
  std::free(ht->ht_vec);
  ht->ht_vec = nullptr;
  std::free(ht->ht_hashes);
  ht->ht_hashes = nullptr;
  std::free(ht->ht_filter);
  ht->ht_filter = nullptr;
  ht->ht_capacity = 0;
}

void hash_map(hash_table* ht, hash_map_func_t map) {
  void** vec = ht->ht_vec;
  std::uint32_t size = ht->ht_size;
  for (std::uint32_t i = 0; i < size; ++i)
    if (!HASH_VACANT(vec[i])) map(vec[i]);
}

void hash_map_arg(hash_table* ht, hash_map_arg_func_t map, void* arg) {
  void** vec = ht->ht_vec;
  std::uint32_t size = ht->ht_size;
  for (std::uint32_t i = 0; i < size; ++i)
    if (!HASH_VACANT(vec[i])) map(vec[i], arg);
}

void hash_print_stats(hash_table* ht, std::FILE* out_FILE) {
  std::fprintf(out_FILE, "Load=%ld/%ld=%.0f%%, ", static_cast<long>(ht->ht_fill),
               static_cast<long>(ht->ht_size),
               100.0 * static_cast<double>(ht->ht_fill) / static_cast<double>(ht->ht_size));
  std::fprintf(out_FILE, "Rehash=%d, ", static_cast<int>(ht->ht_rehashes));
  std::fprintf(out_FILE, "Collisions=%ld/%ld=%.0f%%", static_cast<long>(ht->ht_collisions),
               static_cast<long>(ht->ht_lookups),
               ht->ht_lookups ? 100.0 * static_cast<double>(ht->ht_collisions) /
                                    static_cast<double>(ht->ht_lookups)
                              : 0.0);
}

void** hash_dump(hash_table* ht, void** vector_0, int (*compare)(const void*, const void*)) {
  void** vector = vector_0;
  if (vector == nullptr)
    vector = static_cast<void**>(xmalloc(sizeof(void*) * (static_cast<std::size_t>(ht->ht_fill) + 1)));
  void** out = vector;
  for (std::uint32_t i = 0; i < ht->ht_size; ++i)
    if (!HASH_VACANT(ht->ht_vec[i])) *out++ = ht->ht_vec[i];
  *out = nullptr;
  if (compare) std::qsort(vector, static_cast<std::size_t>(ht->ht_fill), sizeof(void*), compare);
  return vector;
}

// ---------------------------------------------------------------------------
// String hashes: each byte shifted left by the low bits of the byte after it.

namespace {

constexpr unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

template <unsigned Mask, bool Fold>
std::uint32_t text_hash_prefix(const char* str, std::size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(str);
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = Fold ? fold(s[i]) : s[i];
    h += c << (s[i + 1] & Mask);
  }
  return h;
}

// The sum is order-free, so sixteen bytes are added at once: each byte
// widened to a float, its shift added to the exponent (the product, below
// 2^23, is exact) and converted back.
#if defined(__SSE2__)
#define VORN_HASH_BLOCKS 1

__attribute__((always_inline)) inline __m128i fold_letters(__m128i c) {
  // 'A' to 'Z' become the 26 lowest signed bytes.
  const __m128i biased = _mm_add_epi8(c, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
  const __m128i upper = _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return _mm_add_epi8(c, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// Four bytes C (as floats) each shifted left by its K (0 to 15).  A byte of
// 0 gives 0 whatever its K: its float is 0 and the exponent added to it
// makes a value below 1.
__attribute__((always_inline)) inline __m128i shifted(__m128 c, __m128i k) {
  const __m128i bits = _mm_add_epi32(_mm_castps_si128(c), _mm_slli_epi32(k, 23));
  return _mm_cvttps_epi32(_mm_castsi128_ps(bits));
}

std::uint32_t lane_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// Bit 1 of WHICH asks for the sum with shifts of mask 15, bit 2 for mask 7.
// NEXT holds the byte after each byte of C.
template <unsigned Which, bool Fold>
__attribute__((always_inline)) inline void add_block(__m128i c, __m128i next, __m128i& acc_15,
                                             __m128i& acc_7) {
  if constexpr (Fold) c = fold_letters(c);
  const __m128i zero = _mm_setzero_si128();
  const __m128i k = _mm_and_si128(next, _mm_set1_epi8((Which & 1) ? 15 : 7));
  const __m128i c16[2] = {_mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero)};
  const __m128i k16[2] = {_mm_unpacklo_epi8(k, zero), _mm_unpackhi_epi8(k, zero)};
  for (int half = 0; half < 2; ++half) {
    const __m128i c32[2] = {_mm_unpacklo_epi16(c16[half], zero), _mm_unpackhi_epi16(c16[half], zero)};
    const __m128i k32[2] = {_mm_unpacklo_epi16(k16[half], zero), _mm_unpackhi_epi16(k16[half], zero)};
    for (int q = 0; q < 2; ++q) {
      const __m128 f = _mm_cvtepi32_ps(c32[q]);
      if constexpr ((Which & 1) != 0) acc_15 = _mm_add_epi32(acc_15, shifted(f, k32[q]));
      if constexpr (Which == 2) acc_7 = _mm_add_epi32(acc_7, shifted(f, k32[q]));
      if constexpr (Which == 3)
        acc_7 = _mm_add_epi32(acc_7, shifted(f, _mm_and_si128(k32[q], _mm_set1_epi32(7))));
    }
  }
}

// At offset R (1 to 16): a mask keeping the last R bytes of a block.
alignas(16) constexpr unsigned char keep_last[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
#endif

struct hash_sums {
  std::uint32_t h_15 = 0, h_7 = 0;
};

// Byte by byte: the M bytes at S, or where STOPS those before a terminator.
template <unsigned Which, bool Fold, bool Stops = false>
hash_sums byte_sums(const unsigned char* s, std::size_t m) {
  hash_sums h;
  std::size_t i = 0;
  for (; i + 1 < m && (!Stops || s[i] != 0); ++i) {
    const std::uint32_t c = Fold ? fold(s[i]) : s[i];
    if constexpr ((Which & 1) != 0) h.h_15 += c << (s[i + 1] & 15);
    if constexpr ((Which & 2) != 0) h.h_7 += c << (s[i + 1] & 7);
  }
  if (i < m) {
    const std::uint32_t c = Fold ? fold(s[i]) : s[i];
    h.h_15 += c;
    h.h_7 += c;
  }
  return h;
}

#ifdef VORN_HASH_BLOCKS
// A text of 16 bytes or more is taken in whole blocks while the byte after
// one is within its M, then in the block that ends it, with its bytes
// already added masked to 0 and its last byte followed by the terminator.
// ADD takes each block and the block of the bytes after its bytes.
template <typename Add>
__attribute__((always_inline)) inline void walk_blocks(const unsigned char* s, std::size_t m, Add& add) {
  std::size_t i = 0;
  for (; m - i > 16; i += 16)
    add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1)));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + m - 16));
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep_last + (m - i)));
  add(_mm_and_si128(last, mask), _mm_srli_si128(last, 1));
}

template <unsigned Which, bool Fold>
struct sse2_adder {
  __m128i acc_15 = _mm_setzero_si128(), acc_7 = _mm_setzero_si128();
  void operator()(__m128i c, __m128i next) { add_block<Which, Fold>(c, next, acc_15, acc_7); }
  hash_sums sums() const { return {lane_sum(acc_15), lane_sum(acc_7)}; }
};

#if defined(__x86_64__)
#define VORN_HASH_AVX2 1
// With a shift per lane: eight bytes widened to eight words at a time.
template <unsigned Which, bool Fold>
struct avx2_adder {
  __m256i acc_15, acc_7;
  __attribute__((target("avx2"))) avx2_adder() : acc_15(_mm256_setzero_si256()), acc_7(_mm256_setzero_si256()) {}
  __attribute__((target("avx2"))) void operator()(__m128i c, __m128i next) {
    if constexpr (Fold) c = fold_letters(c);
    for (int half = 0; half < 2; ++half) {
      const __m256i c32 = _mm256_cvtepu8_epi32(half == 0 ? c : _mm_srli_si128(c, 8));
      const __m256i next32 = _mm256_cvtepu8_epi32(half == 0 ? next : _mm_srli_si128(next, 8));
      if constexpr ((Which & 1) != 0)
        acc_15 = _mm256_add_epi32(acc_15, _mm256_sllv_epi32(c32, _mm256_and_si256(next32, _mm256_set1_epi32(15))));
      if constexpr ((Which & 2) != 0)
        acc_7 = _mm256_add_epi32(acc_7, _mm256_sllv_epi32(c32, _mm256_and_si256(next32, _mm256_set1_epi32(7))));
    }
  }
  __attribute__((target("avx2"))) static std::uint32_t sum(__m256i v) {
    return lane_sum(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  __attribute__((target("avx2"))) hash_sums sums() const { return {sum(acc_15), sum(acc_7)}; }
};
#endif

// Each code in a function of its own, so that the AVX2 one is compiled for
// that processor only.
template <unsigned Which, bool Fold>
hash_sums sse2_sums(const unsigned char* s, std::size_t m) {
  sse2_adder<Which, Fold> add;
  walk_blocks(s, m, add);
  return add.sums();
}

#ifdef VORN_HASH_AVX2
template <unsigned Which, bool Fold>
__attribute__((target("avx2"))) hash_sums avx2_sums(const unsigned char* s, std::size_t m) {
  avx2_adder<Which, Fold> add;
  walk_blocks(s, m, add);
  return add.sums();
}
#endif
#endif

string_hash_code detect_code() {
#ifdef VORN_HASH_AVX2
  // Called from a static initializer, which may run before the one that
  // reads the processor's features.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return string_hash_code::avx2;
#endif
#ifdef VORN_HASH_BLOCKS
  return string_hash_code::sse2;
#else
  return string_hash_code::bytes;
#endif
}

// Zero, the byte loop, for any hash taken before the variables of this
// file are initialised.
string_hash_code hash_code = detect_code();

// The families of the M bytes at S, none of them 0, as if a terminator
// followed them (no byte past the M is read).
template <unsigned Which, bool Fold>
hash_sums text_hash_sums(const unsigned char* s, std::size_t m) {
  if (m >= 16) {
#ifdef VORN_HASH_AVX2
    if (hash_code == string_hash_code::avx2) return avx2_sums<Which, Fold>(s, m);
#endif
#ifdef VORN_HASH_BLOCKS
    if (hash_code != string_hash_code::bytes) return sse2_sums<Which, Fold>(s, m);
#endif
  }
  return byte_sums<Which, Fold>(s, m);
}

// Up to the terminator.
template <unsigned Which, bool Fold>
hash_sums text_hash_sums(const char* s) {
  return text_hash_sums<Which, Fold>(reinterpret_cast<const unsigned char*>(s), std::strlen(s));
}

// The first N bytes, or fewer where a terminator comes first.
template <unsigned Which>
hash_sums text_hash_sums(const char* s, std::size_t n) {
  // Short names (most variables) are hashed as they are searched for their
  // end.
  if (n < 16) return byte_sums<Which, false, true>(reinterpret_cast<const unsigned char*>(s), n);
  const void* stop = std::memchr(s, 0, n);
  const std::size_t m = stop != nullptr ? static_cast<std::size_t>(static_cast<const char*>(stop) - s) : n;
  return text_hash_sums<Which, false>(reinterpret_cast<const unsigned char*>(s), m);
}

// Eight bytes at a time, with letters folded as fold() does when FOLD (bit
// tricks on the whole word: a byte of 'A' to 'Z' gains 0x20).
template <bool Fold>
std::uint64_t load_word(const unsigned char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, 8);
  if constexpr (Fold) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low7 = w & (0x7f * ones);
    const std::uint64_t above_z = low7 + (0x7f - 'Z') * ones;
    const std::uint64_t from_a = low7 + (0x80 - 'A') * ones;
    w |= (~w & (from_a ^ above_z) & (0x80 * ones)) >> 2;
  }
  return w;
}

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

// Whole words by multiply and fold, the last bytes by FNV-1a, then a
// multiply so that the low bits, which pick the slot, depend on every byte.
template <bool Fold>
std::uint32_t mixed(const char* str, std::size_t n, std::uint32_t seed) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(str);
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (; n >= 8; s += 8, n -= 8) {
    h = (h ^ load_word<Fold>(s)) * golden;
    h ^= h >> 32;
  }
  for (; n > 0; ++s, --n) h = (h ^ (Fold ? fold(*s) : *s)) * 0x100000001b3ull;
  h *= golden;
  return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

}  // namespace

std::uint32_t mixed_hash(const char* s, std::size_t n, std::uint32_t seed) {
  return mixed<false>(s, n, seed);
}
std::uint32_t fname_mixed_hash(const char* s, std::size_t n, std::uint32_t seed) {
  return mixed<case_blind_names>(s, n, seed);
}

string_hash_code string_hash_code_in_use() { return hash_code; }

bool use_string_hash_code(string_hash_code code) {
  if (code > detect_code()) return false;
  hash_code = code;
  return true;
}

std::uint32_t text_hash_1(const char* s) { return text_hash_sums<1, false>(s).h_15; }
std::uint32_t text_hash_2(const char* s) { return text_hash_sums<2, false>(s).h_7; }
std::uint32_t text_hash_nocase_1(const char* s) { return text_hash_sums<1, true>(s).h_15; }
std::uint32_t text_hash_nocase_2(const char* s) { return text_hash_sums<2, true>(s).h_7; }
std::uint32_t text_hash_len_1(const char* s, std::size_t n) { return text_hash_sums<1>(s, n).h_15; }
std::uint32_t text_hash_len_2(const char* s, std::size_t n) { return text_hash_sums<2>(s, n).h_7; }
hash_pair text_hash_len_pair(const char* s, std::size_t n) {
  const hash_sums h = text_hash_sums<3>(s, n);
  return {h.h_15, h.h_7};
}

std::uint32_t fname_hash_1(const char* s) { return text_hash_sums<1, case_blind_names>(s).h_15; }
std::uint32_t fname_hash_2(const char* s) { return text_hash_sums<2, case_blind_names>(s).h_7; }
std::uint32_t fname_hash_1_prefix(const char* s, std::size_t n) {
  return text_hash_prefix<15, case_blind_names>(s, n);
}

}  // namespace vorn
