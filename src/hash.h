// Open-addressing hash table with double hashing, shared by every keyed
// collection, and the string hash families its users build on.
#ifndef VORN_HASH_H
#define VORN_HASH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vorn {

using hash_func_t = std::uint32_t (*)(const void* key);
using hash_cmp_func_t = int (*)(const void* x, const void* y);
using hash_map_func_t = void (*)(const void* item);
using hash_map_arg_func_t = void (*)(const void* item, void* arg);

struct hash_table {
  void** ht_vec = nullptr;
  // The primary hash of the item in each slot: a probe compares it before
  // calling ht_compare, so colliding names are told apart without reading them.
  std::uint32_t* ht_hashes = nullptr;
  hash_func_t ht_hash_1 = nullptr;
  hash_func_t ht_hash_2 = nullptr;
  hash_cmp_func_t ht_compare = nullptr;
  std::uint32_t ht_size = 0;
  std::uint32_t ht_capacity = 0;
  std::uint32_t ht_fill = 0;
  std::uint32_t ht_empty_slots = 0;
  std::uint32_t ht_collisions = 0;
  std::uint32_t ht_lookups = 0;
  std::uint32_t ht_rehashes = 0;
  // Optional: a hash of the key independent of the two above.  When set,
  // ht_hashes keeps it in place of the primary hash: the string families
  // below give many names that differ in a few digits one primary hash, and
  // this tells them apart without reading them, while the slots (whose
  // order listings follow) are still chosen by ht_hash_1 and ht_hash_2.
  hash_func_t ht_tag = nullptr;
  // Optional: one bit per hash value (eight per slot), set for every item
  // stored since the vector was last built.  A clear bit proves a key
  // absent without walking its probe chain, which in a full table is long.
  std::uint64_t* ht_filter = nullptr;
};

// The marker of a deleted slot; never an item.
extern void* hash_deleted_item;
inline bool HASH_VACANT(const void* item) {
  return item == nullptr || item == hash_deleted_item;
}

void hash_init(hash_table* ht, std::uint32_t size, hash_func_t hash_1,
               hash_func_t hash_2, hash_cmp_func_t hash_cmp);
void hash_load(hash_table* ht, void* item_table, std::uint32_t cardinality,
               std::uint32_t size);
void** hash_find_slot(hash_table* ht, const void* key);
void* hash_find_item(hash_table* ht, const void* key);
// The same, with KEY's two hashes already computed by the table's own hash
// functions: for a key looked up in many tables of one kind.
void** hash_find_slot_hashed(hash_table* ht, const void* key, std::uint32_t hash_1,
                             std::uint32_t hash_2);
void* hash_find_item_hashed(hash_table* ht, const void* key, std::uint32_t hash_1,
                            std::uint32_t hash_2);
// The same with only the primary hash known: the step is computed on a
// collision, as by hash_find_item.
void* hash_find_item_hashed_1(hash_table* ht, const void* key, std::uint32_t hash_1);
void** hash_find_slot_hashed_1(hash_table* ht, const void* key, std::uint32_t hash_1);
// Keep TAG's values in HT's slots from now on (see ht_tag).
void hash_enable_tags(hash_table* ht, hash_func_t tag);
// Keep the filter of absent keys for HT from now on: for tables mostly
// asked about names they do not hold.
void hash_enable_filter(hash_table* ht);
void* hash_insert(hash_table* ht, const void* item);
void* hash_insert_at(hash_table* ht, const void* item, const void* slot);
// The same for an item whose primary hash is known: HASH_1, the one its
// slot was found by (its tag, in a table that keeps them, is computed).
void* hash_insert_at_hashed(hash_table* ht, const void* item, const void* slot,
                            std::uint32_t hash_1);
void* hash_delete(hash_table* ht, const void* item);
void* hash_delete_at(hash_table* ht, const void* slot);
void hash_delete_items(hash_table* ht);
void hash_free_items(hash_table* ht);
void hash_free(hash_table* ht, int free_items);
void hash_map(hash_table* ht, hash_map_func_t map);
void hash_map_arg(hash_table* ht, hash_map_arg_func_t map, void* arg);
void hash_print_stats(hash_table* ht, std::FILE* out_FILE);
void** hash_dump(hash_table* ht, void** vector_0, int (*compare)(const void*, const void*));

// String hash families: every byte shifted by the low bits of the next one.
std::uint32_t text_hash_1(const char* s);
std::uint32_t text_hash_2(const char* s);
std::uint32_t text_hash_nocase_1(const char* s);
std::uint32_t text_hash_nocase_2(const char* s);
std::uint32_t text_hash_len_1(const char* s, std::size_t n);
std::uint32_t text_hash_len_2(const char* s, std::size_t n);
// text_hash_len_1 and text_hash_len_2 of one name, in one pass over it.
struct hash_pair {
  std::uint32_t h1, h2;
};
hash_pair text_hash_len_pair(const char* s, std::size_t n);

// The code that adds up the families above: the widest this processor
// runs, unless a test asks for a narrower one to hold it to the others.
enum class string_hash_code { bytes, sse2, avx2 };
string_hash_code string_hash_code_in_use();
// False, changing nothing, if this processor cannot run CODE.
bool use_string_hash_code(string_hash_code code);

// Hashes in which every byte moves every bit: for tables whose slot order
// no listing shows, where the families above would cluster names that
// differ only in a few digits.  The N bytes at S; the seeds give
// independent values for the two probes of one key.
std::uint32_t mixed_hash(const char* s, std::size_t n, std::uint32_t seed);
// The same, folding letter case on the Windows build as fname_hash_1 does.
std::uint32_t fname_mixed_hash(const char* s, std::size_t n, std::uint32_t seed);

// File-name families: folding on the Windows build, exact on Linux.
std::uint32_t fname_hash_1(const char* s);
std::uint32_t fname_hash_2(const char* s);
// The share of the first N bytes of S in fname_hash_1(S) (the last of them
// shifted by the byte after it), so that fname_hash_1(S) is
// fname_hash_1_prefix(S, N) + fname_hash_1(S + N) for any N within S.
std::uint32_t fname_hash_1_prefix(const char* s, std::size_t n);

}  // namespace vorn

#endif  // VORN_HASH_H
