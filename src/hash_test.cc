#include "hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "makeint.h"

namespace vorn {
namespace {

// Items whose primary hash is chosen by the test, so slot positions and
// probe chains are known.
struct item {
  int key;
  std::uint32_t h1;
  std::uint32_t h2;
};

std::uint32_t item_h1(const void* p) { return static_cast<const item*>(p)->h1; }
std::uint32_t item_h2(const void* p) { return static_cast<const item*>(p)->h2; }
int item_cmp(const void* a, const void* b) {
  return static_cast<const item*>(a)->key - static_cast<const item*>(b)->key;
}

struct Table {
  hash_table ht;
  explicit Table(std::uint32_t size) { hash_init(&ht, size, item_h1, item_h2, item_cmp); }
  ~Table() { hash_free(&ht, 0); }
  std::ptrdiff_t slot_of(const item& key) { return hash_find_slot(&ht, &key) - ht.ht_vec; }
};

TEST(HashTable, InitialSizeIsNextPowerOfTwoAbove) {
  struct {
    std::uint32_t request, size;
  } cases[] = {{8, 16}, {13, 16}, {72, 128}, {8000, 8192}, {8192, 16384}};
  for (auto& c : cases) {
    Table t(c.request);
    EXPECT_EQ(t.ht.ht_size, c.size) << c.request;
    EXPECT_EQ(t.ht.ht_capacity, c.size - c.size / 16) << c.request;
    EXPECT_EQ(t.ht.ht_empty_slots, c.size);
  }
}

// The filter of absent keys must never hide an item: not after the table
// grows, not after deletions, not after it is emptied and filled again.
TEST(HashTable, FilterNeverHidesAnItem) {
  Table t(8);
  hash_enable_filter(&t.ht);
  std::vector<item> items(600);
  for (int i = 0; i < 600; ++i) items[i] = {i, static_cast<std::uint32_t>(i * 2654435761u), 7};
  auto check = [&](int live_from, int live_to, const char* when) {
    for (int i = 0; i < 600; ++i) {
      item key{i, items[i].h1, items[i].h2};
      void* found = hash_find_item(&t.ht, &key);
      if (i >= live_from && i < live_to)
        EXPECT_EQ(found, &items[i]) << when << " " << i;
      else
        EXPECT_EQ(found, nullptr) << when << " " << i;
    }
  };
  for (int i = 0; i < 300; ++i) hash_insert(&t.ht, &items[i]);
  EXPECT_GT(t.ht.ht_rehashes, 0u);
  check(0, 300, "after growing");
  for (int i = 0; i < 100; ++i) hash_delete(&t.ht, &items[i]);
  check(100, 300, "after deleting");
  hash_delete_items(&t.ht);
  check(0, 0, "after emptying");
  for (int i = 300; i < 600; ++i) hash_insert(&t.ht, &items[i]);
  check(300, 600, "after refilling");
  // The hashed lookup passes through the same filter.
  item key{450, items[450].h1, items[450].h2};
  EXPECT_EQ(hash_find_item_hashed(&t.ht, &key, key.h1, key.h2), &items[450]);
}

TEST(HashTable, TakingTheLastNullSlotDoublesOnlyWhenFull) {
  // Fifteen live items in sixteen slots still leave one null slot; the
  // sixteenth takes it and the table doubles.
  {
    Table t(13);
    std::vector<item> items(16);
    for (int i = 0; i < 16; ++i) {
      items[i] = {i, static_cast<std::uint32_t>(i), 1};
      hash_insert(&t.ht, &items[i]);
      if (i == 14) {
        EXPECT_EQ(t.ht.ht_size, 16u);
        EXPECT_EQ(t.ht.ht_rehashes, 0u);
      }
    }
    EXPECT_EQ(t.ht.ht_size, 32u);
    EXPECT_EQ(t.ht.ht_rehashes, 1u);
    EXPECT_EQ(t.ht.ht_fill, 16u);
    EXPECT_EQ(t.ht.ht_empty_slots, 16u);
    for (auto& it : items) EXPECT_EQ(hash_find_item(&t.ht, &it), &it);
  }
  // Deleted markers use up the null slots too: the rebuild then only clears
  // them and keeps the size.
  {
    Table t(13);
    std::vector<item> items(16);
    for (int i = 0; i < 16; ++i) items[i] = {i, static_cast<std::uint32_t>(i), 1};
    for (int i = 0; i < 8; ++i) hash_insert(&t.ht, &items[i]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hash_delete(&t.ht, &items[i]), &items[i]);
    EXPECT_EQ(t.ht.ht_fill, 0u);
    for (int i = 8; i < 16; ++i) hash_insert(&t.ht, &items[i]);
    EXPECT_EQ(t.ht.ht_size, 16u);
    EXPECT_EQ(t.ht.ht_rehashes, 1u);
    EXPECT_EQ(t.ht.ht_fill, 8u);
    EXPECT_EQ(t.ht.ht_empty_slots, 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hash_find_item(&t.ht, &items[i]), nullptr);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(hash_find_item(&t.ht, &items[i]), &items[i]);

    // Churn at a steady fill rebuilds again at the same size.
    for (int i = 8; i < 16; ++i) hash_delete(&t.ht, &items[i]);
    for (int i = 0; i < 8; ++i) hash_insert(&t.ht, &items[i]);
    EXPECT_EQ(t.ht.ht_size, 16u);
    EXPECT_EQ(t.ht.ht_rehashes, 2u);
  }
}

TEST(HashTable, ReinsertReusesFirstDeletedSlotOnChain) {
  Table t(13);
  // One primary hash for all: the chain is slots 0, 1, 2, 3, ...
  item a{1, 0, 1}, b{2, 0, 1}, c{3, 0, 1};
  hash_insert(&t.ht, &a);
  hash_insert(&t.ht, &b);
  hash_insert(&t.ht, &c);
  EXPECT_EQ(t.slot_of(c), 2);
  hash_delete(&t.ht, &a);
  hash_delete(&t.ht, &b);
  EXPECT_EQ(t.ht.ht_fill, 1u);

  // b is looked for past both markers and past c, then placed in slot 0.
  EXPECT_EQ(hash_insert(&t.ht, &b), nullptr);
  EXPECT_EQ(t.ht.ht_vec[0], &b);
  EXPECT_EQ(t.ht.ht_vec[1], hash_deleted_item);
  EXPECT_EQ(t.ht.ht_fill, 2u);
  // Reusing a marker does not consume a null slot.
  EXPECT_EQ(t.ht.ht_empty_slots, 16u - 3u);
  EXPECT_EQ(hash_find_item(&t.ht, &c), &c);
  EXPECT_GT(t.ht.ht_collisions, 0u);
}

TEST(HashTable, InsertingAnEqualItemReplacesIt) {
  Table t(13);
  item first{7, 3, 1}, second{7, 3, 1};
  EXPECT_EQ(hash_insert(&t.ht, &first), nullptr);
  EXPECT_EQ(hash_insert(&t.ht, &second), &first);
  EXPECT_EQ(t.ht.ht_fill, 1u);
  EXPECT_EQ(hash_find_item(&t.ht, &first), &second);
  EXPECT_EQ(hash_delete(&t.ht, &first), &second);
  EXPECT_EQ(hash_delete(&t.ht, &first), nullptr);
}

TEST(HashTable, ManyItemsStayFindableThroughGrowth) {
  Table t(8);
  std::vector<item> items(5000);
  for (int i = 0; i < 5000; ++i) {
    // Clustered primary hashes make long probe chains likely.
    items[i] = {i, static_cast<std::uint32_t>(i % 97) * 16, static_cast<std::uint32_t>(i * 7)};
    hash_insert(&t.ht, &items[i]);
  }
  EXPECT_EQ(t.ht.ht_fill, 5000u);
  EXPECT_EQ(t.ht.ht_size & (t.ht.ht_size - 1), 0u);
  EXPECT_LT(t.ht.ht_fill, t.ht.ht_capacity + 1);
  for (int i = 0; i < 5000; i += 2) hash_delete(&t.ht, &items[i]);
  for (int i = 0; i < 5000; ++i) {
    item* expected = i % 2 ? &items[i] : nullptr;
    ASSERT_EQ(hash_find_item(&t.ht, &items[i]), expected) << i;
    // A key hashed beforehand walks the same chain, even steps included.
    ASSERT_EQ(hash_find_item_hashed(&t.ht, &items[i], items[i].h1, items[i].h2), expected) << i;
  }
}

// Tags change what a probe compares, never where an item goes: a tagged
// table must hold its items in the slots an untagged one gives them, through
// growth, deletions and the filter, and find them all without comparing
// keys whose primary hashes merely collide.
int compares = 0;
int counting_cmp(const void* a, const void* b) {
  ++compares;
  return item_cmp(a, b);
}
std::uint32_t item_tag(const void* p) {
  return static_cast<std::uint32_t>(static_cast<const item*>(p)->key) * 2654435761u;
}

TEST(HashTable, TagsKeepSlotOrderAndSpareCompares) {
  hash_table plain, tagged;
  hash_init(&plain, 8, item_h1, item_h2, counting_cmp);
  hash_init(&tagged, 8, item_h1, item_h2, counting_cmp);
  std::vector<item> items(3000);
  for (int i = 0; i < 3000; ++i)
    items[i] = {i, static_cast<std::uint32_t>(i % 13), static_cast<std::uint32_t>(i % 5)};
  // Tags taken on a table already holding items.
  for (int i = 0; i < 100; ++i) {
    hash_insert(&plain, &items[i]);
    hash_insert(&tagged, &items[i]);
  }
  hash_enable_tags(&tagged, item_tag);
  hash_enable_filter(&tagged);
  for (int i = 100; i < 3000; ++i) {
    hash_insert(&plain, &items[i]);
    hash_insert(&tagged, &items[i]);
    if (i % 3 == 0) {
      hash_delete(&plain, &items[i / 2]);
      hash_delete(&tagged, &items[i / 2]);
    }
  }
  ASSERT_EQ(plain.ht_size, tagged.ht_size);
  EXPECT_GT(tagged.ht_rehashes, 3u);
  for (std::uint32_t i = 0; i < plain.ht_size; ++i)
    ASSERT_EQ(HASH_VACANT(plain.ht_vec[i]) ? nullptr : plain.ht_vec[i],
              HASH_VACANT(tagged.ht_vec[i]) ? nullptr : tagged.ht_vec[i])
        << "slot " << i;

  compares = 0;
  for (int i = 0; i < 3000; ++i) {
    item key = items[i];
    void* expected = hash_find_item(&plain, &key);
    ASSERT_EQ(hash_find_item(&tagged, &key), expected) << i;
    ASSERT_EQ(hash_find_item_hashed(&tagged, &key, key.h1, key.h2), expected) << i;
  }
  const int plain_and_tagged = compares;
  compares = 0;
  for (int i = 0; i < 3000; ++i) {
    item key = items[i];
    hash_find_item(&tagged, &key);
  }
  // Only a found key is compared, once.
  EXPECT_LE(compares, static_cast<int>(tagged.ht_fill));
  EXPECT_GT(plain_and_tagged - 2 * compares, 10 * compares);

  // Emptied, a tagged table reads its old tags as nothing.
  hash_delete_items(&tagged);
  for (int i = 0; i < 3000; i += 7) ASSERT_EQ(hash_find_item(&tagged, &items[i]), nullptr) << i;
  for (int i = 0; i < 3000; i += 2) hash_insert(&tagged, &items[i]);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(hash_find_item(&tagged, &items[i]), i % 2 ? nullptr : &items[i]) << i;
  hash_free(&plain, 0);
  hash_free(&tagged, 0);
}

TEST(HashTable, DumpMapAndLoad) {
  Table t(13);
  EXPECT_EQ(t.ht.ht_fill, 0u);
  void** empty = hash_dump(&t.ht, nullptr, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  std::free(empty);

  item items[] = {{30, 5, 1}, {10, 1, 1}, {20, 9, 1}};
  hash_load(&t.ht, items, 3, sizeof(item));
  EXPECT_EQ(t.ht.ht_fill, 3u);

  auto by_key = [](const void* a, const void* b) {
    return item_cmp(*static_cast<void* const*>(a), *static_cast<void* const*>(b));
  };
  void** sorted = hash_dump(&t.ht, nullptr, by_key);
  ASSERT_NE(sorted[2], nullptr);
  EXPECT_EQ(static_cast<item*>(sorted[0])->key, 10);
  EXPECT_EQ(static_cast<item*>(sorted[1])->key, 20);
  EXPECT_EQ(static_cast<item*>(sorted[2])->key, 30);
  EXPECT_EQ(sorted[3], nullptr);
  std::free(sorted);

  // Slot order without a comparison.
  void* vec[4];
  hash_dump(&t.ht, vec, nullptr);
  EXPECT_EQ(vec[0], &items[1]);
  EXPECT_EQ(vec[1], &items[0]);
  EXPECT_EQ(vec[2], &items[2]);

  int sum = 0;
  hash_map_arg(
      &t.ht, [](const void* p, void* arg) { *static_cast<int*>(arg) += static_cast<const item*>(p)->key; },
      &sum);
  EXPECT_EQ(sum, 60);

  hash_delete_items(&t.ht);
  EXPECT_EQ(t.ht.ht_fill, 0u);
  EXPECT_EQ(t.ht.ht_lookups, 0u);
  EXPECT_EQ(t.ht.ht_empty_slots, 16u);
  EXPECT_EQ(hash_find_item(&t.ht, &items[0]), nullptr);
}

TEST(HashTable, FreeItemsReleasesLiveOnes) {
  hash_table ht;
  hash_init(&ht, 13, item_h1, item_h2, item_cmp);
  for (int i = 0; i < 5; ++i) {
    item* it = static_cast<item*>(xmalloc(sizeof(item)));
    *it = {i, static_cast<std::uint32_t>(i), 1};
    hash_insert(&ht, it);
  }
  hash_free(&ht, 1);  // the leak checker of the sanitizer build verifies this
  EXPECT_EQ(ht.ht_vec, nullptr);
  EXPECT_EQ(ht.ht_fill, 0u);
  EXPECT_EQ(ht.ht_capacity, 0u);
}

TEST(HashTable, PrintStats) {
  auto stats = [](hash_table* ht) {
    std::FILE* f = std::tmpfile();
    hash_print_stats(ht, f);
    std::rewind(f);
    char buf[200] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  };
  Table t(13);
  EXPECT_EQ(stats(&t.ht), "Load=0/16=0%, Rehash=0, Collisions=0/0=0%");
  item a{1, 0, 1}, b{2, 0, 1}, c{3, 4, 1};
  hash_insert(&t.ht, &a);
  hash_insert(&t.ht, &b);  // one collision with a
  hash_insert(&t.ht, &c);
  hash_find_item(&t.ht, &c);
  EXPECT_EQ(stats(&t.ht), "Load=3/16=19%, Rehash=0, Collisions=1/4=25%");
}

TEST(StringHash, Families) {
  // Each byte shifted by the low bits of the byte after it.
  EXPECT_EQ(text_hash_1("ab"), (97u << ('b' & 15)) + 98u);
  EXPECT_EQ(text_hash_2("ab"), (97u << ('b' & 7)) + 98u);
  EXPECT_EQ(text_hash_1(""), 0u);

  // Folding lowers the byte but shifts by the raw next byte.
  EXPECT_EQ(text_hash_nocase_1("Foo.C"), text_hash_1("foo.c"));
  EXPECT_EQ(text_hash_nocase_2("FOO.c"), text_hash_2("foo.c"));
  EXPECT_NE(text_hash_1("Foo.c"), text_hash_1("foo.c"));

  // The length-bounded family agrees with the full one at the string's own
  // length, stops at a terminator, is the byte of a one-byte name, and is
  // the hash of the empty text for an empty one, whatever follows it.
  const char* s = "variable";
  EXPECT_EQ(text_hash_len_1(s, std::strlen(s)), text_hash_1(s));
  EXPECT_EQ(text_hash_len_2(s, std::strlen(s)), text_hash_2(s));
  EXPECT_EQ(text_hash_len_1("varXXXX", 3), text_hash_1("var"));
  EXPECT_EQ(text_hash_len_1("x", 1), static_cast<std::uint32_t>('x'));
  EXPECT_EQ(text_hash_len_1("=x", 0), text_hash_1(""));
  EXPECT_EQ(text_hash_len_2("=x", 0), text_hash_2(""));
  EXPECT_EQ(text_hash_len_1("ab\0cd", 5), text_hash_1("ab"));

  // File names fold case exactly where the build compares them case-blind.
  EXPECT_EQ(fname_hash_1("Main.O") == fname_hash_1("main.o"), case_blind_names);
  EXPECT_EQ(fname_hash_2("a/b.c"), text_hash_2("a/b.c"));

  // A name's hash is its directory's share plus its last component's, at
  // every split, including the separator's shift by the component's first
  // byte and a case-folded directory.
  for (const char* name : {"src/d000/RCS/f00001.c,v", "Out/Sub/x.O", "a/b", "/", "x"})
    for (std::size_t n = 0; n <= std::strlen(name); ++n)
      EXPECT_EQ(fname_hash_1_prefix(name, n) + fname_hash_1(name + n), fname_hash_1(name))
          << name << " at " << n;
}

// The families as plain loops over the bytes, to hold the fast ones to.
template <unsigned Mask, bool Fold>
std::uint32_t plain_hash(const char* str) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(str);
  std::uint32_t h = 0;
  for (; *s; ++s) {
    std::uint32_t c = *s;
    if (Fold && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    h += c << (s[1] & Mask);
  }
  return h;
}

template <unsigned Mask>
std::uint32_t plain_hash_len(const char* str, std::size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(str);
  if (n == 0) return 0;
  std::uint32_t h = 0;
  std::size_t i = 0;
  for (; i + 1 < n && s[i]; ++i) h += static_cast<std::uint32_t>(s[i]) << (s[i + 1] & Mask);
  return h + s[i];
}

// Every length up to a few blocks, every byte value, terminators inside and
// just past a block, and letters of both cases, with each code this
// processor can run.
class StringHashCode : public testing::TestWithParam<string_hash_code> {
 protected:
  void SetUp() override {
    if (!use_string_hash_code(GetParam())) GTEST_SKIP() << "not on this processor";
  }
  void TearDown() override { use_string_hash_code(default_code_); }

 private:
  string_hash_code default_code_ = string_hash_code_in_use();
};

INSTANTIATE_TEST_SUITE_P(Codes, StringHashCode,
                         testing::Values(string_hash_code::bytes, string_hash_code::sse2,
                                         string_hash_code::avx2));

TEST_P(StringHashCode, AgreesWithTheBytewiseSum) {
  std::uint32_t seed = 12345;
  auto next_byte = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>(1 + (seed >> 16) % 255);
  };
  std::string text;
  for (std::size_t len = 0; len <= 300; ++len) {
    for (int round = 0; round < 4; ++round) {
      text.assign(len, 'x');
      for (char& c : text) c = next_byte();
      if (round == 1)  // letters and digits only: what folding meets most
        for (std::size_t i = 0; i < len; ++i) text[i] = "AbZz09Mm/._Q"[i % 12];
      if (round >= 2 && len > 0) text[(seed >> 8) % len] = '\0';  // a stop inside
      if (round == 3 && len > 17) text[16] = '\0';                 // one after the first block
      // Copies of exactly the size read, so that the sanitizer build sees
      // any read past them.
      std::vector<char> whole(text.c_str(), text.c_str() + len + 1);
      const char* s = whole.data();
      SCOPED_TRACE(testing::Message() << "length " << len << " round " << round);
      ASSERT_EQ(text_hash_1(s), (plain_hash<15, false>(s)));
      ASSERT_EQ(text_hash_2(s), (plain_hash<7, false>(s)));
      ASSERT_EQ(text_hash_nocase_1(s), (plain_hash<15, true>(s)));
      ASSERT_EQ(text_hash_nocase_2(s), (plain_hash<7, true>(s)));
      ASSERT_EQ(fname_hash_1(s), (plain_hash<15, case_blind_names>(s)));
      ASSERT_EQ(fname_hash_2(s), (plain_hash<7, case_blind_names>(s)));
      // Bounded hashes at every length within the text and one past it:
      // the byte after the N is never part of the sum.
      for (std::size_t n = 0; n <= len + 1; ++n) {
        const std::vector<char> part(s, s + n);
        const char* p = part.data();
        const std::uint32_t want_1 = plain_hash_len<15>(s, n), want_2 = plain_hash_len<7>(s, n);
        ASSERT_EQ(text_hash_len_1(p, n), want_1) << n;
        ASSERT_EQ(text_hash_len_2(p, n), want_2) << n;
        const hash_pair both = text_hash_len_pair(p, n);
        ASSERT_EQ(both.h1, want_1) << n;
        ASSERT_EQ(both.h2, want_2) << n;
      }
    }
  }
}

TEST(StringHash, MixedFamily) {
  // Only the N bytes count; the seed gives another value.
  EXPECT_EQ(mixed_hash("varXXXX", 3, 0), mixed_hash("var", 3, 0));
  EXPECT_NE(mixed_hash("var", 3, 0), mixed_hash("var", 3, 1));
  // Case folds where file names compare case-blind, in whole words as in
  // the last bytes; bytes beside the letters stay apart.
  for (const char* upper : {"Main.O", "SRC/D000/F00001.C", "@[`{Az"}) {
    std::string lower = upper;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t n = lower.size();
    EXPECT_EQ(fname_mixed_hash(upper, n, 0) == fname_mixed_hash(lower.c_str(), n, 0),
              case_blind_names) << upper;
    EXPECT_EQ(fname_mixed_hash(lower.c_str(), n, 0), mixed_hash(lower.c_str(), n, 0)) << upper;
  }
  EXPECT_NE(fname_mixed_hash("@@@@@@@@", 8, 0), fname_mixed_hash("````````", 8, 0));
  EXPECT_NE(fname_mixed_hash("[[[[[[[[", 8, 0), fname_mixed_hash("{{{{{{{{", 8, 0));

  // Numbered names, which the shift-and-add family bunches (moving a digit
  // past zeros keeps its hash), spread here as random values would in the
  // low bits that pick a slot.
  std::vector<std::uint32_t> low;
  char name[16];  // room for any int, as the compiler checks
  for (int i = 0; i < 4096; ++i) {
    std::snprintf(name, sizeof name, "V%06d", i);
    low.push_back(mixed_hash(name, 7, 0) & 0xffff);
  }
  std::sort(low.begin(), low.end());
  const auto distinct = std::unique(low.begin(), low.end()) - low.begin();
  EXPECT_GT(distinct, 3900);
  EXPECT_EQ(text_hash_1("V000001"), text_hash_1("V001000"));
  EXPECT_NE(mixed_hash("V000001", 7, 0), mixed_hash("V001000", 7, 0));
}

}  // namespace
}  // namespace vorn
