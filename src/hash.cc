// Placeholder: this area is not built yet.
#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "hash.h"
#include "job.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "rule.h"
#include "variable.h"

namespace vorn {

void hash_init(hash_table* ht, std::uint32_t size, hash_func_t hash_1, hash_func_t hash_2, hash_cmp_func_t hash_cmp) { not_built("hash_init"); }
void hash_load(hash_table* ht, void* item_table, std::uint32_t cardinality, std::uint32_t size) { not_built("hash_load"); }
void** hash_find_slot(hash_table* ht, const void* key) { not_built("hash_find_slot"); }
void* hash_find_item(hash_table* ht, const void* key) { not_built("hash_find_item"); }
void* hash_insert(hash_table* ht, const void* item) { not_built("hash_insert"); }
void* hash_insert_at(hash_table* ht, const void* item, const void* slot) { not_built("hash_insert_at"); }
void* hash_delete(hash_table* ht, const void* item) { not_built("hash_delete"); }
void* hash_delete_at(hash_table* ht, const void* slot) { not_built("hash_delete_at"); }
void hash_delete_items(hash_table* ht) { not_built("hash_delete_items"); }
void hash_free_items(hash_table* ht) { not_built("hash_free_items"); }
void hash_free(hash_table* ht, int free_items) { not_built("hash_free"); }
void hash_map(hash_table* ht, hash_map_func_t map) { not_built("hash_map"); }
void hash_map_arg(hash_table* ht, hash_map_arg_func_t map, void* arg) { not_built("hash_map_arg"); }
void hash_print_stats(hash_table* ht, std::FILE* out_FILE) { not_built("hash_print_stats"); }
void** hash_dump(hash_table* ht, void** vector_0, int (*compare)(const void*, const void*)) { not_built("hash_dump"); }
std::uint32_t text_hash_1(const char* s) { not_built("text_hash_1"); }
std::uint32_t text_hash_2(const char* s) { not_built("text_hash_2"); }
std::uint32_t text_hash_nocase_1(const char* s) { not_built("text_hash_nocase_1"); }
std::uint32_t text_hash_nocase_2(const char* s) { not_built("text_hash_nocase_2"); }
std::uint32_t text_hash_len_1(const char* s, std::size_t n) { not_built("text_hash_len_1"); }
std::uint32_t text_hash_len_2(const char* s, std::size_t n) { not_built("text_hash_len_2"); }
std::uint32_t fname_hash_1(const char* s) { not_built("fname_hash_1"); }
std::uint32_t fname_hash_2(const char* s) { not_built("fname_hash_2"); }

}  // namespace vorn
