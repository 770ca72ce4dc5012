// Set-up shared by the unit tests.  The program's tables are process-wide,
// so each is built once however many suites ask for it.
#ifndef VORN_TEST_SUPPORT_H
#define VORN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <system_error>

#include "makeint.h"
#include "os.h"
#include "variable.h"

namespace vorn {

// The string cache, the stop-character map and the file and directory
// tables (defined in file_test.cc).
void init_file_tables_for_tests();

// What expansion needs: the program name messages carry, the stop-character
// map, the global variables and the function table.
inline void init_expansion_for_tests() {
  static const bool ready = [] {
    if (program == nullptr) program = "make";
    if (stopchar_map[0] == 0) initialize_stopchar_map();
    if (global_variable_set.table.ht_vec == nullptr) init_hash_global_variable_set();
    hash_init_function_table();
    return true;
  }();
  (void)ready;
}

// A fixture owning a fresh directory tree under the temporary directory,
// removed after each test.  Names are unique per process and test.
class ScratchTreeTest : public ::testing::Test {
 protected:
  // Builds the tree: PREFIX names it, FILES (relative, with directories)
  // are created holding a line each.
  void make_tree(const char* prefix, std::initializer_list<const char*> files) {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            (prefix + std::to_string(os_getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    for (const char* f : files) touch(f);
    base_ = root_.generic_string() + "/";
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void touch(const std::string& rel) {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x\n";
  }

  std::filesystem::path root_;
  std::string base_;  // the tree's name with a trailing slash
};

}  // namespace vorn

#endif  // VORN_TEST_SUPPORT_H
