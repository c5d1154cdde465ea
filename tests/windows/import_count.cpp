// SPDX-License-Identifier: MIT
#include "import_count.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace tavex::test {

namespace {

long io_calls = 0;
long clock_calls = 0;

// The kernel32 entry of each hooked function, by slot.
std::array<ULONG_PTR, 16> originals{};

template <std::size_t Slot, bool Clock, class R, class... A>
R WINAPI counted_call(A... arguments) {
  ++(Clock ? clock_calls : io_calls);
  return reinterpret_cast<R(WINAPI*)(A...)>(originals[Slot])(arguments...);
}

template <std::size_t Slot, bool Clock = false, class R, class... A>
ULONG_PTR counter_for(R(WINAPI*)(A...)) {
  return reinterpret_cast<ULONG_PTR>(&counted_call<Slot, Clock, R, A...>);
}

struct Hook {
  const char* name;
  std::size_t slot;
  ULONG_PTR counter;
};

const std::array<Hook, 12> hooks = {{
    {"ReadFile", 0, counter_for<0>(&ReadFile)},
    {"WriteFile", 1, counter_for<1>(&WriteFile)},
    {"ClearCommError", 2, counter_for<2>(&ClearCommError)},
    {"PurgeComm", 3, counter_for<3>(&PurgeComm)},
    {"SetCommTimeouts", 4, counter_for<4>(&SetCommTimeouts)},
    {"GetCommTimeouts", 5, counter_for<5>(&GetCommTimeouts)},
    {"GetOverlappedResult", 6, counter_for<6>(&GetOverlappedResult)},
    {"WaitForSingleObject", 7, counter_for<7>(&WaitForSingleObject)},
    {"WaitForMultipleObjects", 8, counter_for<8>(&WaitForMultipleObjects)},
    {"CancelIoEx", 9, counter_for<9>(&CancelIoEx)},
    {"SetEvent", 10, counter_for<10>(&SetEvent)},
    {"QueryPerformanceCounter", 11, counter_for<11, true>(&QueryPerformanceCounter)},
}};

const Hook* hook_named(const char* name) {
  for (const Hook& hook : hooks) {
    if (std::strcmp(hook.name, name) == 0) {
      return &hook;
    }
  }
  return nullptr;
}

// Points one import address table entry at its counter.
bool hook_entry(IMAGE_THUNK_DATA& entry, const Hook& hook) {
  DWORD protection = 0;
  if (!VirtualProtect(&entry, sizeof entry, PAGE_READWRITE, &protection)) {
    return false;
  }
  originals[hook.slot] = entry.u1.Function;
  entry.u1.Function = hook.counter;
  DWORD ignored = 0;
  (void)VirtualProtect(&entry, sizeof entry, protection, &ignored);
  return true;
}

}  // namespace

std::string count_kernel32_calls_of(const char* module) {
  auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleA(module));
  if (base == nullptr) {
    return std::string(module) + " is not loaded";
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int hooked = 0;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) {
      continue;
    }
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        continue;
      }
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const Hook* hook = hook_named(reinterpret_cast<const char*>(by_name->Name));
      if (hook == nullptr) {
        continue;
      }
      if (!hook_entry(*entries, *hook)) {
        return "an import entry of " + std::string(module) + " could not be made writable";
      }
      ++hooked;
    }
  }
  return hooked > 0 ? "" : std::string(module) + " imports none of the counted kernel32 functions";
}

void reset_kernel32_calls() noexcept { io_calls = clock_calls = 0; }

Kernel32Calls kernel32_calls() noexcept { return {io_calls + clock_calls, clock_calls}; }

}  // namespace tavex::test
