// The journal's memory on POSIX systems: a memory file, so that it outlives an exec of
// the program (the descriptor is handed over) and a copy into it can be made with pwrite,
// which reports a bad source address instead of faulting.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "harness/rescue/journal.hpp"

namespace pell::harness::detail {

namespace {

// Never grow the file past what the process may write: past RLIMIT_FSIZE, the kernel
// would end the process with SIGXFSZ.
std::size_t allowed_size(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const auto page = static_cast<rlim_t>(4096);
  const rlim_t whole = limit.rlim_cur / page * page;
  return whole < wanted ? static_cast<std::size_t>(whole) : wanted;
}

bool map(int fd, std::size_t size, JournalMapping& mapping) {
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
  if (base == MAP_FAILED) return false;
  mapping.base = static_cast<char*>(base);
  mapping.capacity = size;
  mapping.handle = fd;
  return true;
}

}  // namespace

bool create_journal_mapping(std::size_t capacity, JournalMapping& mapping) {
#if defined(__linux__)
  const int fd = ::memfd_create("pell-test-journal", MFD_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = allowed_size(capacity);
  if (size == 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 || !map(fd, size, mapping)) {
    ::close(fd);
    return false;
  }
  return true;
#else
  static_cast<void>(capacity);
  static_cast<void>(mapping);
  return false;
#endif
}

bool adopt_journal_mapping(std::intptr_t handle, JournalMapping& mapping) {
  if (handle < 3 || handle > INT32_MAX) return false;
  const int fd = static_cast<int>(handle);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) return false;
  // Only memory files take seals; anything else handed over is not a journal.
  if (::fcntl(fd, F_GET_SEALS) < 0) return false;
  // Kept from the programs a case starts; the next rescue clears it again.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return map(fd, static_cast<std::size_t>(status.st_size), mapping);
}

void release_journal_mapping(JournalMapping& mapping) {
  if (mapping.base != nullptr) ::munmap(mapping.base, mapping.capacity);
  if (mapping.handle >= 0) ::close(static_cast<int>(mapping.handle));
  mapping = {};
}

std::size_t journal_copy_in(const JournalMapping& mapping, std::uint64_t offset, const void* source,
                            std::size_t size) {
  const auto* from = static_cast<const char*>(source);
  std::size_t copied = 0;
  while (copied < size) {
    const ssize_t written = ::pwrite(static_cast<int>(mapping.handle), from + copied, size - copied,
                                     static_cast<off_t>(offset + copied));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    copied += static_cast<std::size_t>(written);
  }
  return copied;
}

}  // namespace pell::harness::detail

#endif  // _WIN32
