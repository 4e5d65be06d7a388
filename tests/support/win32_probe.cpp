/*
 * Redirects an import by walking a module's PE headers in memory, and passes a few kernel calls
 * through with plain pointer types. An HMODULE is the address where the module is mapped, so the
 * results of this_program() and module_of() can serve as the module argument of replace_import().
 * Outside Windows nothing but the header is compiled.
 */
#include "tests/support/win32_probe.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>

namespace orl_test {

void* replace_import(void* module, const char* dll, const char* function, void* replacement) {
  auto* base = static_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.Size == 0) return nullptr;
  auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  // The descriptor array has no count; an entry with a zero Name ends it.
  for (; entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0) continue;
    DWORD names_rva = entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_rva);
    // Names and slots run in parallel: the loader put each function's address in the slot with the
    // same index as its name.
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(by_name->Name), function) != 0) continue;
      DWORD protection;
      // The import table may be mapped read-only, so the slot is made writable for the store and
      // then gets its former protection back.
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
      void* before = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
      return before;
    }
  }
  return nullptr;
}

void* this_program() { return GetModuleHandleA(nullptr); }

void* module_of(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCSTR>(address), &module);
  return module;
}

uint32_t current_thread_id() { return GetCurrentThreadId(); }

void enter_critical_section(void* lock) {
  EnterCriticalSection(static_cast<CRITICAL_SECTION*>(lock));
}

void leave_critical_section(void* lock) {
  LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(lock));
}

}  // namespace orl_test
#endif
