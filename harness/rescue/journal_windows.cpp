// The journal's memory on Windows: a mapping backed by the paging file, whose handle the
// next image inherits. Its pages are committed up front, so it is kept smaller than on
// POSIX systems.
#ifdef _WIN32

#include <windows.h>

#include <cstdint>

#include "harness/rescue/journal.hpp"

namespace pell::harness::detail {

namespace {

constexpr std::size_t kMostOnWindows = std::size_t{64} << 20;

}  // namespace

bool create_journal_mapping(std::size_t capacity, JournalMapping& mapping) {
  const std::size_t size = capacity < kMostOnWindows ? capacity : kMostOnWindows;
  const auto wide = static_cast<std::uint64_t>(size);
  HANDLE handle =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                         static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide), nullptr);
  if (handle == nullptr) return false;
  void* base = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (base == nullptr) {
    CloseHandle(handle);
    return false;
  }
  mapping.base = static_cast<char*>(base);
  mapping.capacity = size;
  mapping.handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool adopt_journal_mapping(std::intptr_t handle, JournalMapping& mapping) {
  const auto mapping_handle = reinterpret_cast<HANDLE>(handle);
  // Kept from the programs a case starts; the next rescue makes it inheritable again.
  if (!SetHandleInformation(mapping_handle, HANDLE_FLAG_INHERIT, 0)) return false;
  void* base = MapViewOfFile(mapping_handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (base == nullptr) return false;
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(base, &region, sizeof region) == 0) {
    UnmapViewOfFile(base);
    return false;
  }
  mapping.base = static_cast<char*>(base);
  mapping.capacity = region.RegionSize;
  mapping.handle = handle;
  return true;
}

void release_journal_mapping(JournalMapping& mapping) {
  if (mapping.base != nullptr) UnmapViewOfFile(mapping.base);
  if (mapping.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(mapping.handle));
  mapping = {};
}

std::size_t journal_copy_in(const JournalMapping& mapping, std::uint64_t offset, const void* source,
                            std::size_t size) {
  // ReadProcessMemory reports an address it cannot read instead of faulting; a page at a
  // time, so what comes before a bad page still arrives.
  constexpr std::size_t kPage = 4096;
  const auto* from = static_cast<const char*>(source);
  std::size_t copied = 0;
  while (copied < size) {
    const std::size_t to_page_end =
        kPage - (reinterpret_cast<std::uintptr_t>(from + copied) % kPage);
    const std::size_t chunk = size - copied < to_page_end ? size - copied : to_page_end;
    SIZE_T done = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), from + copied, mapping.base + offset + copied,
                           chunk, &done) ||
        done != chunk)
      break;
    copied += chunk;
  }
  return copied;
}

}  // namespace pell::harness::detail

#endif  // _WIN32
