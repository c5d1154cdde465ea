// SPDX-License-Identifier: MIT
// The DLL as applications use it: loaded at run time from beside the program
// and its functions called by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tavexmsr.h"

namespace tavex::test {
namespace {

// The names that the public headers declare.
constexpr const char* exported_names[] = {
#include "exported_names.inc"
};

TEST(Module, LoadsByNameAndResolvesEveryExport) {
  // The module entry must report success, or the load fails.
  HMODULE module = LoadLibraryA("tavexmsr.dll");
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  for (const char* name : exported_names) {
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, name)), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr) << "the module entry is not exported";

  using GetVersion = int(MSR_CALL*)(char*);
  const auto get_version =
      reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(module, "MSR_GetDLL_Ver")));
  ASSERT_NE(get_version, nullptr);
  char version[40];
  std::memset(version, '#', sizeof version);
  EXPECT_EQ(get_version(version), MSR_SUCCESS);
  EXPECT_STREQ(version, "Tavex API v1.0");
  EXPECT_EQ(version[15], '#') << "15 bytes written";
  EXPECT_NE(FreeLibrary(module), FALSE);
}

}  // namespace
}  // namespace tavex::test
