// Reading and touching archive files in the common format.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arscan.h"
#include "makeint.h"
#include "os.h"

namespace vorn {

namespace {

constexpr char ARMAG[] = "!<arch>\n";
constexpr std::size_t SARMAG = 8;
constexpr std::size_t HDR_SIZE = 60;
// Positions are longs, which hold only 32 bits on Windows: nothing past this
// can be reached on every build.
constexpr std::int64_t MAX_POS = 0x7fffffff;

// Closes the archive on every way out of a scan.
struct archive_file {
  std::FILE* f = nullptr;
  explicit archive_file(std::FILE* fp) : f(fp) {}
  ~archive_file() {
    if (f) std::fclose(f);
  }
  archive_file(const archive_file&) = delete;
  archive_file& operator=(const archive_file&) = delete;
};

// The leading digits of a header field in BASE.  Fields have at most 12
// digits, so 64 bits never overflow even where long is narrower.
std::int64_t field_number(const char* field, std::size_t len, int base) {
  std::int64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = field[i];
    const int digit = c - '0';
    if (digit < 0 || digit >= base) break;
    v = v * base + digit;
  }
  return v;
}

}  // namespace

long ar_scan(const char* archive, ar_member_func_t function, void* arg) {
  // Only a plain file can be an archive: opening a named pipe would wait for
  // a writer, and a device may never end.
  file_status st;
  int e;
  do e = os_stat(archive, &st);
  while (e != 0 && errno == EINTR);
  if (e != 0) return -1;
  if (!st.is_regular) return -2;

  std::FILE* fp = std::fopen(archive, "rb");
  if (fp == nullptr) return -1;
  archive_file af(fp);

  char magic[SARMAG];
  if (std::fread(magic, 1, SARMAG, fp) != SARMAG || std::memcmp(magic, ARMAG, SARMAG) != 0)
    return -2;

  // A size field promises data that a short file does not hold; checking it
  // against the file's end saves allocating gigabytes for a name or a
  // long-name table that could never be read in full.
  if (std::fseek(fp, 0, SEEK_END) != 0) return -2;
  const std::int64_t file_size = std::ftell(fp);
  if (file_size < 0) return -2;

  std::vector<char> namemap;  // the long-name table, once met
  long member_offset = static_cast<long>(SARMAG);

  for (;;) {
    if (std::fseek(fp, member_offset, SEEK_SET) != 0) return -2;

    char hdr[HDR_SIZE];
    const std::size_t nread = std::fread(hdr, 1, HDR_SIZE, fp);
    if (nread == 0) return 0;
    if (nread < HDR_SIZE) return -2;

    std::string name(hdr, 16);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const bool is_namemap = name == "//" || name == "ARFILENAMES/";
    if (!name.empty() && name.back() == '/') name.pop_back();

    const std::int64_t size64 = field_number(hdr + 48, 10, 10);
    const long data_offset = member_offset + static_cast<long>(HDR_SIZE);
    // A member that ends out of reach makes the archive unusable.
    if (data_offset + size64 > MAX_POS) return -2;
    const long size = static_cast<long>(size64);
    const std::int64_t date64 = field_number(hdr + 16, 12, 10);
    const long date = date64 > LONG_MAX ? LONG_MAX : static_cast<long>(date64);
    const int uid = static_cast<int>(field_number(hdr + 28, 6, 10));
    const int gid = static_cast<int>(field_number(hdr + 34, 6, 10));
    const int mode = static_cast<int>(field_number(hdr + 40, 8, 8));

    int truncated = 1;
    if (!is_namemap && !namemap.empty() && (name[0] == '/' || name[0] == ' ')) {
      const std::int64_t off = field_number(name.c_str() + 1, name.size() - 1, 10);
      if (static_cast<std::uint64_t>(off) >= namemap.size()) return -2;
      name = &namemap[static_cast<std::size_t>(off)];
      truncated = 0;
    } else if (name.compare(0, 3, "#1/") == 0) {
      const std::int64_t n = field_number(name.c_str() + 3, name.size() - 3, 10);
      if (n > size64 || data_offset + n > file_size) return -2;
      std::string longname(static_cast<std::size_t>(n), '\0');
      if (n > 0 && std::fread(longname.data(), 1, static_cast<std::size_t>(n), fp) !=
                       static_cast<std::size_t>(n))
        return -2;
      name = std::move(longname);
      truncated = 0;
    }

    const long result = function(fp, name.c_str(), truncated, member_offset, data_offset,
                                 size, date, uid, gid, mode, arg);
    if (result != 0) return result;

    if (is_namemap) {
      if (data_offset + size64 > file_size || std::fseek(fp, data_offset, SEEK_SET) != 0)
        return -2;
      namemap.assign(static_cast<std::size_t>(size) + 1, '\0');
      if (size > 0 &&
          std::fread(namemap.data(), 1, static_cast<std::size_t>(size), fp) !=
              static_cast<std::size_t>(size))
        return -2;
      // Each entry ends in a newline, possibly after a '/'.
      for (long i = 0; i < size; ++i)
        if (namemap[static_cast<std::size_t>(i)] == '\n') {
          namemap[static_cast<std::size_t>(i)] = '\0';
          if (i > 0 && namemap[static_cast<std::size_t>(i - 1)] == '/')
            namemap[static_cast<std::size_t>(i - 1)] = '\0';
        }
    }

    const std::int64_t next = static_cast<std::int64_t>(data_offset) + size;
    if (next + (next & 1) > MAX_POS) return -2;
    member_offset = static_cast<long>(next + (next & 1));
  }
}

int ar_name_equal(const char* name, const char* mem, int truncated) {
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  if (truncated) {
    // Archivers cut short names to 15 characters.
    for (int i = 0; i < 15; ++i) {
      if (name[i] != mem[i]) return 0;
      if (name[i] == '\0') return 1;
    }
    return 1;
  }
  return std::strcmp(name, mem) == 0;
}

namespace {

long member_pos_cb(std::FILE*, const char* mem, int truncated, long hdrpos, long, long, long,
                   int, int, int, void* name) {
  return ar_name_equal(static_cast<const char*>(name), mem, truncated) ? hdrpos : 0;
}

}  // namespace

int ar_member_touch(const char* arname, const char* memname) {
  const long pos = ar_scan(arname, member_pos_cb, const_cast<char*>(memname));
  if (pos < 0) return static_cast<int>(pos);
  if (pos == 0) return 1;

  std::FILE* fp = std::fopen(arname, "r+b");
  if (fp == nullptr) return -3;

  char hdr[HDR_SIZE];
  // Writing the header back unchanged dates the archive now; that date then
  // goes into the member's header.
  bool ok = std::fseek(fp, pos, SEEK_SET) == 0 && std::fread(hdr, 1, HDR_SIZE, fp) == HDR_SIZE &&
            std::fseek(fp, pos, SEEK_SET) == 0 && std::fwrite(hdr, 1, HDR_SIZE, fp) == HDR_SIZE &&
            std::fflush(fp) == 0;
  file_status st;
  if (ok) {
    int e;
    do e = os_stat(arname, &st);
    while (e != 0 && errno == EINTR);
    ok = e == 0;
  }
  if (ok) {
    char date[32];
    const int n = std::snprintf(date, sizeof date, "%ld", static_cast<long>(st.mtime));
    std::memset(hdr + 16, ' ', 12);
    std::memcpy(hdr + 16, date, static_cast<std::size_t>(n < 12 ? n : 12));
    ok = std::fseek(fp, pos, SEEK_SET) == 0 && std::fwrite(hdr, 1, HDR_SIZE, fp) == HDR_SIZE &&
         std::fflush(fp) == 0;
  }
  const int saved = errno;
  std::fclose(fp);
  if (!ok) {
    errno = saved;
    return -3;
  }
  return 0;
}

}  // namespace vorn
