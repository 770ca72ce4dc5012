// The directory cache: whether a file exists is answered from listings read
// once per directory, lazily, and kept in a hash table per directory.  The
// same tables remember names that cannot be made ("impossible" files) and
// feed wildcard expansion.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filedef.h"
#include "glob.h"
#include "hash.h"
#include "makeint.h"
#include "os.h"

namespace vorn {

// A physical directory, shared by every name that leads to it.
struct directory_contents {
  std::uint64_t dev;
  char* path_key;  // absolute name; null for a record that only holds impossible names
  // On Windows the creation time; on Linux the inode number, because there
  // the change time moves with every new entry and would split one
  // directory into several records.
  std::int64_t ctime;
  std::int64_t mtime;  // modification time when last read (FAT: time of the last re-read)
  int fs_flags;        // 1 FAT, 2 NTFS, 4 other
  hash_table dirfiles;  // no vector: the directory could not be opened
  os_dir* dirstream;    // open while the listing is not complete
  // The value of files_created_epoch when a status query last found the
  // directory unchanged; 0 before that.
  std::uint64_t unchanged_at;
  // Counts the names the listing has gained: a question about the names a
  // directory holds keeps its answer while this stands.
  std::uint64_t names_added;
};

namespace {

// A directory as the makefile names it.
struct directory {
  const char* name;
  directory_contents* contents;  // null when its status could not be had
};

struct dirfile {
  const char* name;
  unsigned int length;
  char impossible;
};

// The entries of the tables live for the whole run: they are kept in a
// store of the cache's own, not allocated one by one, and so is the text of
// the impossible names that no cached string holds.  An entry replaced in
// its table stays in the store.
class name_store {
 public:
  const char* copy(const char* text, std::size_t len) {
    if (blocks_.empty() || used_ + len + 1 > BLOCK) {
      blocks_.push_back(std::make_unique<char[]>(len + 1 > BLOCK ? len + 1 : BLOCK));
      used_ = 0;
    }
    char* p = blocks_.back().get() + used_;
    std::memcpy(p, text, len);
    p[len] = '\0';
    used_ += len + 1;
    return p;
  }

 private:
  static constexpr std::size_t BLOCK = 16384;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
};

name_store entry_names;
std::deque<dirfile> entries;

dirfile* new_entry(const char* name, std::size_t len, bool impossible) {
  return &entries.emplace_back(dirfile{name, static_cast<unsigned int>(len), impossible ? '\1' : '\0'});
}

// Cursor of the directory functions handed to glob.
struct dirstream {
  directory_contents* contents;
  std::uint32_t slot;
};

constexpr int FS_FAT = 1;
constexpr int FS_NTFS = 2;
constexpr int FS_UNKNOWN = 4;
constexpr unsigned int MAX_OPEN_DIRECTORIES = 10;
constexpr std::uint32_t DIRECTORY_BUCKETS = 199;
constexpr std::uint32_t DIRFILE_BUCKETS = 107;

// Advances whenever this process may have created files.  A miss in a
// directory read completely costs a status query to see whether it changed;
// the implicit search misses dozens of times per target, so while nothing of
// ours has run since the last query found no change, its answer stands.
// Files others create meanwhile are seen as if they had come a little later.
std::uint64_t files_created_epoch = 1;

hash_table directories;
hash_table directory_contents_table;
unsigned int open_directories = 0;

std::uint32_t directory_hash_1(const void* key) {
  return fname_hash_1(static_cast<const directory*>(key)->name);
}
std::uint32_t directory_hash_2(const void* key) {
  return fname_hash_2(static_cast<const directory*>(key)->name);
}
int directory_hash_cmp(const void* x, const void* y) {
  return fname_cmp(static_cast<const directory*>(x)->name, static_cast<const directory*>(y)->name);
}

// Where inode numbers exist, the device and the inode tell one directory
// from another, whatever the name it was reached by; elsewhere the
// absolute name and the creation time do.
constexpr bool inode_identity = !dos_paths;

std::uint32_t identity_hash(const directory_contents* c, std::uint64_t seed) {
  std::uint64_t h = (static_cast<std::uint64_t>(c->ctime) ^ (c->dev << 40) ^ seed) *
                    0x9E3779B97F4A7C15ull;
  return static_cast<std::uint32_t>(h >> 32);
}
std::uint32_t contents_hash_1(const void* key) {
  auto* c = static_cast<const directory_contents*>(key);
  if constexpr (inode_identity) return identity_hash(c, 0);
  return fname_hash_1(c->path_key) ^ static_cast<std::uint32_t>(c->dev << 4) ^
         static_cast<std::uint32_t>(c->ctime);
}
std::uint32_t contents_hash_2(const void* key) {
  auto* c = static_cast<const directory_contents*>(key);
  if constexpr (inode_identity) return identity_hash(c, 0x5bd1e995);
  return fname_hash_2(c->path_key) ^ static_cast<std::uint32_t>(c->dev << 4) ^
         ~static_cast<std::uint32_t>(c->ctime);
}
int contents_hash_cmp(const void* x, const void* y) {
  auto* a = static_cast<const directory_contents*>(x);
  auto* b = static_cast<const directory_contents*>(y);
  if constexpr (!inode_identity) {
    int r = fname_cmp(a->path_key, b->path_key);
    if (r != 0) return r;
  }
  if (a->ctime != b->ctime) return a->ctime < b->ctime ? -1 : 1;
  if (a->dev != b->dev) return a->dev < b->dev ? -1 : 1;
  return 0;
}

std::uint32_t dirfile_hash_1(const void* key) {
  return fname_hash_1(static_cast<const dirfile*>(key)->name);
}
std::uint32_t dirfile_hash_2(const void* key) {
  return fname_hash_2(static_cast<const dirfile*>(key)->name);
}
int dirfile_hash_cmp(const void* x, const void* y) {
  auto* a = static_cast<const dirfile*>(x);
  auto* b = static_cast<const dirfile*>(y);
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  return fname_cmp(a->name, b->name);
}

void init_dirfiles(directory_contents* c) {
  hash_init(&c->dirfiles, DIRFILE_BUCKETS, dirfile_hash_1, dirfile_hash_2, dirfile_hash_cmp);
  // Most names looked up in a directory are not there.
  hash_enable_filter(&c->dirfiles);
}

os_dir* opendir_retry(const char* name) {
  os_dir* d;
  do {
    errno = 0;
    d = os_opendir(name);
  } while (d == nullptr && errno == EINTR);
  return d;
}

// The absolute name of DIR with `/` separators, into BUF, with links and
// dot components resolved.
char* resolved_key(const char* dir, char* buf, std::size_t size) {
  if (os_realpath(dir, buf, size) == nullptr) return nullptr;
  if constexpr (dos_paths)
    for (char* p = buf; *p; ++p)
      if (*p == '\\') *p = '/';
  return buf;
}

// The name a directory's record keeps, to open it again.  Where the inode
// tells directories apart, the name need not be resolved, which would cost
// a query for each of its components: the working directory is put before
// a relative one.  (The directory only changes before the first lookup.)
char* absolute_key(const char* dir, char* buf, std::size_t size) {
  if constexpr (!inode_identity) return resolved_key(dir, buf, size);
  static std::string cwd;
  if (!is_dirsep(dir[0]) && cwd.empty()) {
    char here[PATH_MAX_LEN + 1];
    if (getcwd_fs(here, sizeof here) == nullptr) return resolved_key(dir, buf, size);
    cwd = here;
    if (!is_dirsep(cwd.back())) cwd += '/';
  }
  const std::string_view prefix = is_dirsep(dir[0]) ? std::string_view("") : std::string_view(cwd);
  const std::size_t n = std::strlen(dir);
  if (prefix.size() + n + 1 > size) return nullptr;
  std::memcpy(buf, prefix.data(), prefix.size());
  std::memcpy(buf + prefix.size(), dir, n + 1);
  return buf;
}

bool dos_drive(const char* name) { return dos_paths && name[0] != '\0' && name[1] == ':'; }

// The entry of FILENAME (FLEN bytes) in C's table, if any.
dirfile* find_dirfile(directory_contents* c, const char* filename, std::size_t flen) {
  dirfile key{filename, static_cast<unsigned int>(flen), 0};
  return static_cast<dirfile*>(hash_find_item(&c->dirfiles, &key));
}

// FILENAME (FLEN bytes) is not in C's table: read on in the directory, or
// read it again if it changed, to see whether it has come.  A null FILENAME
// reads the whole directory.
int read_on_for(directory_contents* c, const char* filename, std::size_t flen) {
  // Set when this lookup must read to the end to keep few streams open.
  bool read_all = filename == nullptr;
  int found = 0;

  if (c->dirstream == nullptr) {
    // Read completely before: look again only if the directory changed
    // since, which on FAT volumes cannot be told from its time.
    if (c->path_key == nullptr) return 0;
    if (c->fs_flags & FS_FAT) {
      c->mtime = os_time_now();
    } else {
      if (c->unchanged_at == files_created_epoch) return 0;
      file_status st;
      if (stat_retry(c->path_key, &st) != 0) return 0;
      if (st.mtime <= c->mtime) {
        c->unchanged_at = files_created_epoch;
        return 0;
      }
      c->mtime = st.mtime;
    }
    c->dirstream = opendir_retry(c->path_key);
    if (c->dirstream == nullptr) return 0;
    if (++open_directories >= MAX_OPEN_DIRECTORIES) read_all = true;
  }

  for (;;) {
    const char* name;
    do {
      errno = 0;
      name = os_readdir(c->dirstream);
    } while (name == nullptr && errno == EINTR);
    if (name == nullptr) break;

    std::size_t len = std::strlen(name);
    dirfile key{name, static_cast<unsigned int>(len), 0};
    const std::uint32_t hash = fname_hash_1(name);
    void** slot = hash_find_slot_hashed_1(&c->dirfiles, &key, hash);
    // An entry already known (from an earlier read, or recorded impossible
    // before the listing reached it) keeps its state.
    if (!HASH_VACANT(*slot)) continue;
    hash_insert_at_hashed(&c->dirfiles, new_entry(strcache_add_len(name, len), len, false), slot,
                          hash);
    ++c->names_added;
    if (filename != nullptr && len == flen && fname_cmp(name, filename) == 0) {
      if (!read_all) return 1;
      found = 1;
    }
  }

  if (errno != 0) fatal(NILF, "INTERNAL: readdir: %s\n", std::strerror(errno));
  os_closedir(c->dirstream);
  c->dirstream = nullptr;
  --open_directories;
  return found;
}

// Look FILENAME up in C, reading more of the directory as needed.  A null
// FILENAME reads the whole directory.
int dir_contents_file_exists_p(directory_contents* c, const char* filename) {
  if (c == nullptr || c->dirfiles.ht_vec == nullptr) return 0;
  if (filename == nullptr) return read_on_for(c, nullptr, 0);
  if (*filename == '\0') return 1;  // asks only whether the directory can be read
  std::size_t flen = std::strlen(filename);
  if (dirfile* df = find_dirfile(c, filename, flen)) return !df->impossible;
  return read_on_for(c, filename, flen);
}

// The directories last asked for: the implicit search asks for the same
// two or three many times in a row.  Records live for the whole run.
struct recent_directory {
  std::string name;
  directory* dir = nullptr;
};
std::array<recent_directory, 4> recent_directories;
unsigned int recent_next = 0;

directory* remember_directory(const char* name, directory* dir) {
  recent_directory& r = recent_directories[recent_next++ % recent_directories.size()];
  r.name.assign(name);
  r.dir = dir;
  return dir;
}

directory* find_directory(const char* name) {
  const std::string_view wanted(name);
  for (const recent_directory& r : recent_directories)
    if (r.dir != nullptr && r.name == wanted) return r.dir;

  directory key{name, nullptr};
  void** slot = hash_find_slot(&directories, &key);
  if (!HASH_VACANT(*slot)) return remember_directory(name, static_cast<directory*>(*slot));

  auto* dir = static_cast<directory*>(xmalloc(sizeof(directory)));
  dir->name = strcache_add(name);
  dir->contents = nullptr;
  hash_insert_at(&directories, dir, slot);

  // The status of the name without trailing separators, but keeping a root
  // and the separator of a drive root.
  const char* open_name = *name != '\0' ? name : ".";
  std::size_t len = std::strlen(open_name);
  std::size_t keep = dos_drive(open_name) ? 3 : 1;
  std::string trimmed;
  const char* stat_name = open_name;
  if (len > keep && is_dirsep(open_name[len - 1])) {
    std::size_t n = len;
    while (n > keep && is_dirsep(open_name[n - 1])) --n;
    trimmed.assign(open_name, n);
    stat_name = trimmed.c_str();
  }
  file_status st;
  if (stat_retry(stat_name, &st) != 0) return dir;

  char keybuf[PATH_MAX_LEN + 1];
  const char* path = absolute_key(stat_name, keybuf, sizeof keybuf);
  if (path == nullptr) return dir;

  directory_contents ckey{};
  ckey.dev = st.dev;
  ckey.path_key = const_cast<char*>(path);
  ckey.ctime = dos_paths ? st.ctime : static_cast<std::int64_t>(st.ino);
  void** cslot = hash_find_slot(&directory_contents_table, &ckey);
  if (!HASH_VACANT(*cslot)) {
    dir->contents = static_cast<directory_contents*>(*cslot);
    return dir;
  }

  auto* c = static_cast<directory_contents*>(xcalloc(sizeof(directory_contents)));
  c->dev = ckey.dev;
  c->path_key = xstrdup(path);
  c->ctime = ckey.ctime;
  c->mtime = st.mtime;
  c->fs_flags = os_volume_kind(c->path_key);
  if (c->fs_flags != FS_FAT && c->fs_flags != FS_NTFS) c->fs_flags = FS_UNKNOWN;
  hash_insert_at(&directory_contents_table, c, cslot);
  dir->contents = c;

  c->dirstream = opendir_retry(open_name);
  if (c->dirstream != nullptr) {
    init_dirfiles(c);
    // Keep only a few streams open: past that, read the listing at once.
    if (++open_directories >= MAX_OPEN_DIRECTORIES) dir_contents_file_exists_p(c, nullptr);
  }
  return dir;
}

// A name split into its directory and its last component.  The directory
// text is kept in a small buffer, or on the heap when it is long.
class split_name {
 public:
  explicit split_name(const char* name) : name_(name), length_(std::strlen(name)) {
    const char* sep = last_dirsep(name, length_);
    if (sep == nullptr && dos_drive(name)) sep = name + 1;

    if (sep == nullptr) {
      dir_ = ".";
      file_ = name;
      return;
    }
    file_ = sep + 1;
    if (sep == name) {
      dir_ = "/";
      return;
    }
    std::size_t len = static_cast<std::size_t>(sep - name);
    // `C:/foo` has the directory `C:/`, `C:foo` the directory `C:`.
    if (dos_drive(name) && len <= 2) len = static_cast<std::size_t>(sep - name) + 1;
    char* buf = len < sizeof small_ ? small_ : (heap_.reset(new char[len + 1]), heap_.get());
    std::memcpy(buf, name, len);
    buf[len] = '\0';
    dir_ = buf;
  }
  const char* dir() const { return dir_; }
  const char* file() const { return file_; }
  std::size_t file_length() const { return length_ - static_cast<std::size_t>(file_ - name_); }

 private:
  static const char* last_dirsep(const char* name, std::size_t len) {
#if defined(__GLIBC__)
    if constexpr (!dos_paths) return static_cast<const char*>(memrchr(name, '/', len));
#endif
    for (const char* p = name + len; p != name;)
      if (is_dirsep(*--p)) return p;
    return nullptr;
  }

  const char* name_;
  std::size_t length_;
  const char* dir_;
  const char* file_;
  char small_[256];
  std::unique_ptr<char[]> heap_;
};

// Directory functions for glob, reading from the cache.
void* open_dirstream(const char* name) {
  directory* dir = find_directory(name);
  if (dir->contents == nullptr || dir->contents->dirfiles.ht_vec == nullptr) return nullptr;
  dir_contents_file_exists_p(dir->contents, nullptr);
  auto* ds = static_cast<dirstream*>(xmalloc(sizeof(dirstream)));
  ds->contents = dir->contents;
  ds->slot = 0;
  return ds;
}

// Cached names live for the whole run, so the entry's own name serves as
// the returned record.
const char* read_dirstream(void* stream) {
  auto* ds = static_cast<dirstream*>(stream);
  hash_table& t = ds->contents->dirfiles;
  while (ds->slot < t.ht_size) {
    auto* df = static_cast<dirfile*>(t.ht_vec[ds->slot++]);
    if (!HASH_VACANT(df) && !df->impossible) return df->name;
  }
  return nullptr;
}

void ansi_free(void* p) { std::free(p); }

int local_stat(const char* path, file_status* st) {
  // `dir/.` must name a directory even where the system is lenient.
  std::size_t plen = std::strlen(path);
  if (plen > 1 && path[plen - 1] == '.' && is_dirsep(path[plen - 2])) {
    std::string parent(path, plen - 2);
    file_status pst;
    if (!parent.empty() && (stat_retry(parent.c_str(), &pst) != 0 || !pst.is_dir)) return -1;
  }
  return stat_retry(path, st);
}

void count_dirfiles(const directory_contents* c, unsigned int* files, unsigned int* impossible) {
  *files = *impossible = 0;
  if (c->dirfiles.ht_vec == nullptr) return;
  for (std::uint32_t i = 0; i < c->dirfiles.ht_size; ++i) {
    auto* df = static_cast<const dirfile*>(c->dirfiles.ht_vec[i]);
    if (HASH_VACANT(df)) continue;
    if (df->impossible)
      ++*impossible;
    else
      ++*files;
  }
}

// Record FILE (LEN bytes, kept for the run) impossible in DIR.
void record_impossible(directory* dir, const char* file, std::size_t len) {
  if (dir->contents == nullptr)
    dir->contents = static_cast<directory_contents*>(xcalloc(sizeof(directory_contents)));
  directory_contents* c = dir->contents;
  if (c->dirfiles.ht_vec == nullptr) init_dirfiles(c);

  dirfile* df = new_entry(file, len, true);
  const std::uint32_t hash = fname_hash_1(file);
  void** slot = hash_find_slot_hashed_1(&c->dirfiles, df, hash);
  hash_insert_at_hashed(&c->dirfiles, df, slot, hash);
}

void print_count(unsigned int n, const char* none) {
  if (n == 0)
    std::fputs(none, stdout);
  else
    std::printf("%u", n);
}

}  // namespace

void hash_init_directories() {
  // Once per process: the cache must outlive a second call.
  if (directories.ht_vec != nullptr) return;
  hash_init(&directories, DIRECTORY_BUCKETS, directory_hash_1, directory_hash_2,
            directory_hash_cmp);
  hash_init(&directory_contents_table, DIRECTORY_BUCKETS, contents_hash_1, contents_hash_2,
            contents_hash_cmp);
}

int stat_retry(const char* name, file_status* st) {
  int r;
  do r = os_stat(name, st);
  while (r != 0 && errno == EINTR);
  return r;
}

void dir_note_files_created() { ++files_created_epoch; }

std::uint64_t dir_files_created_epoch() { return files_created_epoch; }

int dir_file_exists_p(const char* dirname, const char* filename) {
  return dir_contents_file_exists_p(find_directory(dirname)->contents, filename);
}

int file_exists_p(const char* name) {
  if (ar_name(name)) return ar_member_date(name) != -1;
  split_name s(name);
  return dir_file_exists_p(s.dir(), s.file());
}

void file_impossible(const char* name) {
  split_name s(name);
  // The last component of a cached name is cached text already.
  const char* file = strcache_iscached(name) ? s.file() : strcache_add(s.file());
  record_impossible(find_directory(s.dir()), file, s.file_length());
}

void file_impossible_copy(const char* name) {
  split_name s(name);
  record_impossible(find_directory(s.dir()), entry_names.copy(s.file(), s.file_length()),
                    s.file_length());
}

void probe_dir_entry(const char* name, dir_entry_probe* p) {
  split_name s(name);
  p->name = name;
  p->contents = find_directory(s.dir())->contents;
  p->file = s.file();
  p->flen = s.file_length();
  // The entry's hash is the last component's share of the whole name's.
  const std::uint32_t file_hash = fname_hash_1(p->file);
  p->name_hash = fname_hash_1_prefix(name, static_cast<std::size_t>(p->file - name)) + file_hash;
  p->state = dir_entry_probe::absent;
  directory_contents* c = p->contents;
  if (c == nullptr || c->dirfiles.ht_vec == nullptr) return;
  dirfile key{p->file, static_cast<unsigned int>(p->flen), 0};
  auto* df = static_cast<dirfile*>(hash_find_item_hashed_1(&c->dirfiles, &key, file_hash));
  if (df == nullptr) return;
  if (df->impossible)
    p->state = dir_entry_probe::impossible;
  else if (!ar_name(name))  // a member's existence is the archive's to tell
    p->state = dir_entry_probe::listed;
}

int probe_file_exists(const dir_entry_probe& p) {
  if (p.state == dir_entry_probe::listed) return 1;
  if (ar_name(p.name)) return ar_member_date(p.name) != -1;
  directory_contents* c = p.contents;
  if (c == nullptr || c->dirfiles.ht_vec == nullptr) return 0;
  if (p.flen == 0) return 1;
  if (p.state == dir_entry_probe::impossible) return 0;
  return read_on_for(c, p.file, p.flen);
}

int file_impossible_p(const char* name) {
  split_name s(name);
  directory_contents* c = find_directory(s.dir())->contents;
  if (c == nullptr || c->dirfiles.ht_vec == nullptr) return 0;
  const dirfile* df = find_dirfile(c, s.file(), s.file_length());
  return df != nullptr && df->impossible;
}

const char* dir_name(const char* dir) { return find_directory(dir)->name; }

bool dir_may_hold(const char* name, char wild, dir_names_stamp* stamp) {
  split_name s(name);
  directory_contents* c = find_directory(s.dir())->contents;
  dir_contents_file_exists_p(c, nullptr);  // the listing as it is now
  stamp->contents = c;
  stamp->names_added = c != nullptr ? c->names_added : 0;
  if (c == nullptr || c->dirfiles.ht_vec == nullptr) return false;

  const std::string_view file(s.file(), s.file_length());
  const std::size_t w = file.find(wild);
  if (w == std::string_view::npos || file.find(wild, w + 1) != std::string_view::npos) return true;
  const std::string_view head = file.substr(0, w), tail = file.substr(w + 1);
  const std::size_t fixed = head.size() + tail.size();
  for (std::uint32_t i = 0; i < c->dirfiles.ht_size; ++i) {
    auto* df = static_cast<const dirfile*>(c->dirfiles.ht_vec[i]);
    if (HASH_VACANT(df) || df->impossible || df->length <= fixed) continue;
    // Nearly every entry differs in its last byte or its first.
    const char* e = df->name;
    if (!tail.empty() && e[df->length - 1] != tail.back()) continue;
    if (!head.empty() && e[0] != head.front()) continue;
    if (std::memcmp(e, head.data(), head.size()) == 0 &&
        std::memcmp(e + df->length - tail.size(), tail.data(), tail.size()) == 0)
      return true;
  }
  return false;
}

bool dir_names_unchanged(const dir_names_stamp& stamp) {
  directory_contents* c = stamp.contents;
  if (c == nullptr) return true;
  dir_contents_file_exists_p(c, nullptr);  // the listing as it is now
  return c->names_added == stamp.names_added;
}

void print_dir_data_base() {
  std::puts("\n# Directories\n");
  unsigned int files = 0, impossible = 0;
  for (std::uint32_t i = 0; i < directories.ht_size; ++i) {
    auto* dir = static_cast<const directory*>(directories.ht_vec[i]);
    if (HASH_VACANT(dir)) continue;
    const directory_contents* c = dir->contents;
    if (c == nullptr) {
      std::printf("# %s: could not be stat'd.\n", dir->name);
      continue;
    }
    // The key as a resolved name, as -p has always shown it.
    char keybuf[PATH_MAX_LEN + 1];
    const char* key = c->path_key == nullptr ? ""
                      : inode_identity && resolved_key(c->path_key, keybuf, sizeof keybuf)
                          ? keybuf
                          : c->path_key;
    if (c->dirfiles.ht_vec == nullptr) {
      std::printf("# %s (key %s, mtime %lld): could not be opened.\n", dir->name, key,
                  static_cast<long long>(c->mtime));
      continue;
    }
    unsigned int f, im;
    count_dirfiles(c, &f, &im);
    std::printf("# %s (key %s, mtime %lld): ", dir->name, key, static_cast<long long>(c->mtime));
    print_count(f, "No");
    std::fputs(" files, ", stdout);
    print_count(im, "no");
    std::fputs(" impossibilities", stdout);
    std::puts(c->dirstream != nullptr ? " so far." : ".");
    files += f;
    impossible += im;
  }
  std::fputs("\n# ", stdout);
  print_count(files, "No");
  std::fputs(" files, ", stdout);
  print_count(impossible, "no");
  std::printf(" impossibilities in %lu directories.\n",
              static_cast<unsigned long>(directories.ht_fill));
}

// Kbuild's dependency lists ask $(wildcard) about the same few thousand
// configuration names over and over (over a million times in a kernel
// no-op); an answer stands, like a directory's listing, while this process
// has created nothing since.
bool glob_name_exists(std::string_view name) {
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static std::unordered_map<std::string, bool, text_hash, std::equal_to<>> known;
  static std::uint64_t known_at = 0;
  if (known_at != files_created_epoch) {
    known.clear();
    known_at = files_created_epoch;
  }
  if (auto it = known.find(name); it != known.end()) return it->second;
  std::string path(name);
  file_status st;
  const bool exists = local_stat(path.c_str(), &st) == 0;
  known.emplace(std::move(path), exists);
  return exists;
}

void dir_setup_glob(glob_t* pglob) {
  pglob->gl_opendir = open_dirstream;
  pglob->gl_readdir = read_dirstream;
  pglob->gl_closedir = ansi_free;
  pglob->gl_stat = local_stat;
  pglob->gl_lstat = local_stat;
  pglob->gl_exists = [](const char* path) { return glob_name_exists(path); };
}

}  // namespace vorn
