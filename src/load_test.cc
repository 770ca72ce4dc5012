/*
 * Checks the error contract of dlopen, dlsym, dlclose and dlerror: a failed open leaves text that
 * dlerror returns once and then forgets. Where dos_paths is set, unknown modes and handles must
 * also be refused; elsewhere that test is skipped.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "dynload.h"
#include "makeint.h"

namespace vorn {
namespace {

TEST(DynLoad, ErrorTextIsHandedOutOnce) {
  ASSERT_NE(dlopen(nullptr, DL_NOW | DL_GLOBAL), nullptr);
  EXPECT_EQ(dlerror(), nullptr);

  EXPECT_EQ(dlopen("no/such/dir/vorn-missing-object", DL_LAZY | DL_GLOBAL), nullptr);
  const char* text = dlerror();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(*text, '\0');
  EXPECT_EQ(dlerror(), nullptr);

  EXPECT_EQ(dlclose(nullptr), -1);
}

TEST(DynLoad, WindowsRejectsUnknownModesAndHandles) {
  if (!dos_paths) GTEST_SKIP() << "the system's own dlopen decides on Linux";
  errno = 0;
  EXPECT_EQ(dlopen(nullptr, 8), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(dlerror(), nullptr);
  EXPECT_EQ(dlsym(nullptr, "vrn_alloc"), nullptr);
  EXPECT_NE(dlerror(), nullptr);
  void* const all_bits = reinterpret_cast<void*>(~static_cast<std::uintptr_t>(0));
  EXPECT_EQ(dlsym(all_bits, "vrn_alloc"), nullptr);
  EXPECT_NE(dlerror(), nullptr);
  EXPECT_EQ(dlclose(all_bits), -1);
  // Unlike the failed lookups above, the failed dlclose leaves no text.
  EXPECT_EQ(dlerror(), nullptr);
}

}  // namespace
}  // namespace vorn
