// The next image on POSIX systems: an exec of the running program with the same
// arguments, the environment the run started with and the journal's descriptor, in the
// process state the run found: its descriptors, signal dispositions and mask, resource
// limits and CPU affinity, whatever the case at fault changed of them.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/platform/system.hpp"
#include "harness/rescue/rescue.hpp"
#include "harness/rescue/resume.hpp"

extern char** environ;

namespace pell::harness::detail {

namespace {

// How the next image is started. /proc/self/exe names the program, unless something
// started it: the dynamic loader, which /proc/self/exe then names and which is started
// again with the whole command line it was given; or a tool such as valgrind, whose own
// binary /proc/self/exe names and whose exec of it fails beyond recovery: the program's
// file is started instead.
enum class Launch { Self, Loader, ProgramFile };

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

bool same_file(const FileId& a, const FileId& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

FileId identify(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  return {status.st_dev, status.st_ino, true};
}

FileId identify(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return {};
  return {status.st_dev, status.st_ino, true};
}

struct HandedFile {
  std::int64_t fd = -1;
  FileId id;
};

#if defined(RLIM_NLIMITS)
constexpr int kLimits = RLIM_NLIMITS;
#else
constexpr int kLimits = RLIMIT_NOFILE + 1;
#endif

// What the run found when it started: the first preparation of each image comes before
// any case runs.
struct StartState {
  bool taken = false;
  bool descriptors_known = false;
  std::vector<int> descriptors;  // sorted
  bool ignored[NSIG] = {};
  sigset_t mask{};
  rlimit limits[kLimits] = {};
  bool limit_known[kLimits] = {};
#if defined(__linux__)
  cpu_set_t affinity{};
  bool affinity_known = false;
#endif
};

// Built before the run, so the rescue itself only reads it.
struct NextImage {
  Launch launch = Launch::Self;
  std::string program;                    // the program's own file
  std::vector<std::string> texts;         // the arguments
  std::vector<std::string> command_line;  // as the loader was given it
  std::string journal;                    // the variable that hands the journal over
  int directory = -1;  // where the run started: a case may have changed directory since
  std::vector<char*> argv;
  std::vector<char*> loader_argv;
  std::vector<char*> envp;
  StartState start;
  HandedFile handed[kMaxHandedDescriptors];  // as they were before any case ran
  std::size_t handed_count = 0;
};

NextImage* next_image = nullptr;

// The whole of a small file under /proc, read without the streams' machinery: every run
// that may be rescued reads one at its start.
std::string read_proc_file(const char* path) {
  std::string bytes;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

// A field of /proc/self/status ("Name:", blanks, the value), its value up to the line's
// end; empty when the field is not there.
std::string_view status_field(std::string_view status, std::string_view name) {
  for (std::size_t at = 0; at < status.size();) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
  }
  return {};
}

// A whole field as a number in `base`; false when it is missing or not only that number.
template <class Number>
bool status_number(std::string_view status, std::string_view name, int base, Number& value) {
  const std::string_view text = status_field(status, name);
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value, base);
  return !text.empty() && error == std::errc{} && end == last;
}

constexpr int kStatusSignals = 64;  // the width of the status's signal masks

// The signals ignored now, from the status's "SigIgn" mask (signal n at bit n - 1): one
// read where asking signal by signal costs a system call each. False, with nothing set,
// when the field is not there or not understood.
bool ignored_signals_from(std::string_view status, bool (&ignored)[NSIG]) {
  std::uint64_t mask = 0;
  if (!status_number(status, "SigIgn", 16, mask)) return false;
  for (int signal = 1; signal < NSIG && signal <= kStatusSignals; ++signal)
    ignored[signal] = ((mask >> (signal - 1)) & 1) != 0;
  return true;
}

// The descriptors open now, in order. Every one is below the size of the process's
// descriptor table (the status's "FDSize"), and a poll marks each number in a batch that
// is not open POLLNVAL: a system call per 256 numbers, where listing /proc/self/fd costs
// a fresh process a directory of its own. False, with nothing added, when the size is
// not there or a poll fails.
bool open_descriptors_from(std::string_view status, std::vector<int>& open) {
  unsigned long table = 0;
  if (!status_number(status, "FDSize", 10, table) || table == 0 ||
      table > static_cast<unsigned long>(INT_MAX))
    return false;
  constexpr unsigned long kBatch = 256;
  pollfd batch[kBatch];
  for (unsigned long first = 0; first < table; first += kBatch) {
    const unsigned long count = std::min(kBatch, table - first);
    for (unsigned long i = 0; i < count; ++i) batch[i] = pollfd{static_cast<int>(first + i), 0, 0};
    int ready = 0;
    do {
      ready = ::poll(batch, static_cast<nfds_t>(count), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      open.clear();
      return false;
    }
    for (unsigned long i = 0; i < count; ++i) {
      if ((batch[i].revents & POLLNVAL) == 0) open.push_back(batch[i].fd);
    }
  }
  return true;
}

// The same from /proc/self/fd, when the status has no table size. The directory's own
// descriptor is read past: it is closed again.
bool listed_descriptors(std::vector<int>& open) {
  DIR* const listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != own && fd >= 0 && fd <= INT_MAX)
      open.push_back(static_cast<int>(fd));
  }
  ::closedir(listing);
  std::sort(open.begin(), open.end());
  return true;
}

void take_start_state(StartState& start) {
  start.taken = true;
  // Read before anything else is opened; its own descriptor is closed again by then.
  const std::string status = read_proc_file("/proc/self/status");
  start.descriptors_known =
      open_descriptors_from(status, start.descriptors) || listed_descriptors(start.descriptors);
  // Any signal past the mask's width is asked about on its own.
  const bool from_status = ignored_signals_from(status, start.ignored);
  for (int signal = from_status ? kStatusSignals + 1 : 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0)
      start.ignored[signal] = (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
  }
  ::pthread_sigmask(SIG_SETMASK, nullptr, &start.mask);
  for (int resource = 0; resource < kLimits; ++resource)
    start.limit_known[resource] = ::getrlimit(resource, &start.limits[resource]) == 0;
#if defined(__linux__)
  start.affinity_known = ::sched_getaffinity(0, sizeof start.affinity, &start.affinity) == 0;
#endif
}

// The file mapped at `at`, from /proc/self/maps; empty when it is not
// there or no longer is.
std::string mapped_file(std::uintptr_t at) {
  const std::string maps = read_proc_file("/proc/self/maps");
  const std::string_view text(maps);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // "LOW-HIGH perms offset device inode path"
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    const char* const first = line.data();
    const char* const last = line.data() + line.size();
    const auto [dash, low_error] = std::from_chars(first, last, low, 16);
    if (low_error != std::errc{} || dash == last || *dash != '-') continue;
    const auto [after, high_error] = std::from_chars(dash + 1, last, high, 16);
    if (high_error != std::errc{} || at < low || at >= high) continue;
    static_cast<void>(after);
    const std::size_t path = line.find('/');
    if (path == std::string_view::npos || line.ends_with(" (deleted)")) return {};
    return std::string(line.substr(path));
  }
  return {};
}

// Where the program itself is loaded: the C library lists it first.
int program_start(dl_phdr_info* info, std::size_t, void* data) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
    *static_cast<std::uintptr_t*>(data) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
    break;
  }
  return 1;
}

std::vector<std::string> read_command_line() {
  const std::string bytes = read_proc_file("/proc/self/cmdline");
  std::vector<std::string> args;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

// The program's own program headers, where the C library found them.
int program_headers(dl_phdr_info* info, std::size_t, void* data) {
  *static_cast<const void**>(data) = info->dlpi_phdr;
  return 1;
}

// Whether the system started the program itself from the file /proc/self/exe names: it
// loaded the program (the program headers it handed over are the program's) from the
// file it was asked to run, and that is /proc/self/exe. Told by two file lookups, where
// reading the whole memory map costs a run as much as several cases.
bool started_as_itself(const FileId& self) {
  const auto handed = ::getauxval(AT_PHDR);
  const auto asked = ::getauxval(AT_EXECFN);
  if (handed == 0 || asked == 0) return false;
  const void* own = nullptr;
  ::dl_iterate_phdr(program_headers, &own);
  return reinterpret_cast<std::uintptr_t>(own) == handed &&
         same_file(self, identify(reinterpret_cast<const char*>(asked)));
}

// How to start the program again (see Launch); false when nothing can.
bool choose_launch(NextImage& image) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const FileId self = identify("/proc/self/exe");
  image.launch = Launch::Self;
  image.program = length > 0 ? std::string(path, static_cast<std::size_t>(length))
                             : std::string(image.argv.front());
  if (started_as_itself(self)) return true;
  std::uintptr_t start = 0;
  ::dl_iterate_phdr(program_start, &start);
  const std::string own = start == 0 ? std::string() : mapped_file(start);
  const FileId file = own.empty() ? FileId{} : identify(own.c_str());
  // Nothing to tell them apart by: started as it always was.
  if (!self.known || !file.known || same_file(self, file)) return true;
  image.program = own;
  // The loader was handed the program and its arguments after its own: they end its
  // command line.
  image.command_line = read_command_line();
  const std::size_t count = image.argv.size();
  if (image.command_line.size() > count &&
      std::equal(image.argv.begin(), image.argv.end(), image.command_line.end() - count,
                 [](const char* arg, const std::string& text) { return text == arg; })) {
    image.launch = Launch::Loader;
    image.loader_argv.clear();
    for (std::string& text : image.command_line) image.loader_argv.push_back(text.data());
    image.loader_argv.push_back(nullptr);
    return true;
  }
  image.launch = Launch::ProgramFile;
  return ::access(own.c_str(), X_OK) == 0;
}

// --- From here on, async-signal-safe: the rescue calls it.

// Soft limits at least: a hard limit a case lowered stays lowered, and the rescue goes on
// with what it has.
void restore_limits(const StartState& start) {
  for (int resource = 0; resource < kLimits; ++resource) {
    if (!start.limit_known[resource]) continue;
    rlimit now{};
    if (::getrlimit(resource, &now) != 0) continue;
    const rlimit& was = start.limits[resource];
    if (now.rlim_cur == was.rlim_cur && now.rlim_max == was.rlim_max) continue;
    if (::setrlimit(resource, &was) == 0) continue;
    rlimit soft = now;
    soft.rlim_cur =
        was.rlim_cur == RLIM_INFINITY || was.rlim_cur > now.rlim_max ? now.rlim_max : was.rlim_cur;
    ::setrlimit(resource, &soft);
  }
}

// An exec keeps only ignored signals; the others it sets to their default anyway.
void restore_dispositions(const StartState& start) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0) continue;
    const bool ignored = (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
    if (ignored == start.ignored[signal]) continue;
    struct sigaction put {};
    put.sa_handler = start.ignored[signal] ? SIG_IGN : SIG_DFL;
    sigemptyset(&put.sa_mask);
    ::sigaction(signal, &put, nullptr);
  }
}

// Writes `size` bytes at `offset` of the memory file `fd`, as a rescue copies into a
// journal.
bool write_at(int fd, const char* bytes, std::uint64_t size, std::uint64_t offset) {
  JournalMapping file;
  file.handle = fd;
  return journal_copy_in(file, offset, bytes, static_cast<std::size_t>(size)) == size;
}

// A case closed or replaced the journal's descriptor: its mapping still holds every byte.
// A new memory file takes what is written (the header, the published records, outputs a
// rescue placed at the top), replaces the old one under the mapping, so the rescue's
// writes land in it, and takes the descriptor the next image is told about.
bool renew_journal(NextImage& image, const Journal& journal) {
#if defined(__linux__)
  const JournalMapping& mapping = journal.mapping();
  const JournalHeader& header = journal.header();
  const int handle = static_cast<int>(mapping.handle);
  const int fresh = ::memfd_create("pell-test-journal", MFD_CLOEXEC);
  if (fresh < 0) return false;
  std::uint64_t used = std::uint64_t{header.header_size} + header.committed.load();
  if (used > mapping.capacity) used = mapping.capacity;
  bool copied = ::ftruncate(fresh, static_cast<off_t>(mapping.capacity)) == 0 &&
                write_at(fresh, mapping.base, used, 0);
  const std::size_t culprits = std::min<std::size_t>(header.culprit_count, kMaxCulprits);
  for (std::size_t i = 0; copied && i < culprits; ++i) {
    const Culprit& culprit = header.culprits[i];
    if (culprit.captured == 0 || culprit.output_offset < used ||
        culprit.output_offset > mapping.capacity ||
        culprit.output_size > mapping.capacity - culprit.output_offset)
      continue;
    copied = write_at(fresh, mapping.base + culprit.output_offset, culprit.output_size,
                      culprit.output_offset);
  }
  if (!copied || ::mmap(mapping.base, mapping.capacity, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED | MAP_NORESERVE, fresh, 0) == MAP_FAILED) {
    ::close(fresh);
    return false;
  }
  if (fresh != handle) {
    const bool placed = ::dup3(fresh, handle, O_CLOEXEC) == handle;
    ::close(fresh);
    if (!placed) return false;
  }
  for (std::size_t i = 0; i < image.handed_count; ++i) {
    if (image.handed[i].fd == handle) image.handed[i].id = identify(handle);
  }
  return true;
#else
  static_cast<void>(image);
  static_cast<void>(journal);
  return false;
#endif
}

bool handed_open(const std::int64_t* handed, std::size_t count, int fd) {
  return std::find(handed, handed + count, std::int64_t{fd}) != handed + count;
}

bool kept_open(const StartState& start, const std::int64_t* handed, std::size_t count, int fd) {
  return fd <= 2 || handed_open(handed, count, fd) ||
         std::binary_search(start.descriptors.begin(), start.descriptors.end(), fd);
}

// The smallest descriptor from `low` on that stays open; INT_MAX when none does.
int next_kept(const StartState& start, const std::int64_t* handed, std::size_t count, int low) {
  const auto found = std::lower_bound(start.descriptors.begin(), start.descriptors.end(), low);
  int next = found == start.descriptors.end() ? INT_MAX : *found;
  for (std::size_t i = 0; i < count; ++i) {
    if (handed[i] >= low && handed[i] < next) next = static_cast<int>(handed[i]);
  }
  return next;
}

// Without close_range: the numbers /proc lists, read with getdents64 into a buffer of
// its own (readdir may allocate). Numbers are positions there, so closing as it reads
// loses none.
bool close_listed(const StartState& start, const std::int64_t* handed, std::size_t count) {
#if defined(SYS_getdents64)
  const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  static char buffer[4096];
  for (;;) {
    const long size = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer);
    if (size <= 0) break;
    for (long at = 0; at < size;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);  // d_reclen
      const char* name = buffer + at + 19;                    // d_name
      at += length;
      int fd = 0;
      bool digits = *name != '\0';
      for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || fd > (INT_MAX - 9) / 10) digits = false;
        if (digits) fd = fd * 10 + (*name - '0');
      }
      if (digits && fd != listing && !kept_open(start, handed, count, fd)) ::close(fd);
    }
  }
  ::close(listing);
  return true;
#else
  static_cast<void>(start);
  static_cast<void>(handed);
  static_cast<void>(count);
  return false;
#endif
}

// Closes what the run did not start with and does not hand over: close_range over the
// gaps between them where the kernel has it (Linux 5.9 on), else what /proc lists, else
// every number below the descriptor limit, up to a bound.
void close_descriptors(const StartState& start, const std::int64_t* handed, std::size_t count) {
  if (!start.descriptors_known) return;  // nothing says which were the run's own
#if defined(SYS_close_range)
  bool ranged = true;
  for (int low = 3; ranged;) {
    const int next = next_kept(start, handed, count, low);
    if (next > low) {
      const unsigned int high = next == INT_MAX ? ~0u : static_cast<unsigned int>(next - 1);
      ranged = ::syscall(SYS_close_range, static_cast<unsigned int>(low), high, 0u) == 0;
    }
    if (next == INT_MAX) return;
    low = next + 1;
  }
#endif
  if (close_listed(start, handed, count)) return;
  constexpr int kBound = 1 << 16;
  rlimit limit{};
  const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t{kBound}
                      ? static_cast<int>(limit.rlim_cur)
                      : kBound;
  for (int fd = 3; fd < top; ++fd) {
    if (!kept_open(start, handed, count, fd)) ::close(fd);
  }
}

std::atomic<bool> readying{false};
thread_local bool readying_here = false;

}  // namespace

bool prepare_next_image(const Journal& journal) {
  auto* image = next_image != nullptr ? next_image : new NextImage;
  next_image = image;  // never freed: a rescue may read it until the process ends
  // Before it opens anything of its own.
  if (!image->start.taken) take_start_state(image->start);
  image->argv.clear();
  image->texts.clear();
  if (char* const* startup = startup_argument_vector()) {
    // The C library's own vector lives as long as the process.
    for (char* const* arg = startup; *arg != nullptr; ++arg) image->argv.push_back(*arg);
  } else {
    std::optional<std::vector<std::string>> args = process_args();
    if (!args) return false;
    image->texts = std::move(*args);
    for (std::string& text : image->texts) image->argv.push_back(text.data());
  }
  if (image->argv.empty()) return false;
  if (image->directory < 0) image->directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!choose_launch(*image)) return false;
  image->journal = std::string(env_var::kRescueJournal) + "=" + journal.handle_text();
  image->argv.push_back(nullptr);
  // The environment's own texts: the C library never frees one that setenv replaced or
  // unsetenv removed, so pointers to them stay good. A journal handed over was taken out
  // of it when this image adopted it.
  image->envp.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    image->envp.push_back(*entry);
  image->envp.push_back(image->journal.data());
  image->envp.push_back(nullptr);
  // What the handed descriptors are now, so a rescue sees whether a case replaced one.
  std::int64_t handed[kMaxHandedDescriptors];
  image->handed_count = handed_descriptors(journal, handed);
  for (std::size_t i = 0; i < image->handed_count; ++i)
    image->handed[i] = {handed[i], identify(static_cast<int>(handed[i]))};
  return true;
}

bool ready_for_next_image(const Journal& journal) {
  NextImage* const image = next_image;
  // A fault inside this very check: whatever broke here would break the rescue too.
  if (image == nullptr || readying_here) return false;
  readying_here = true;
  // One thread at a time renews the journal. A bounded wait: the one inside may have
  // been stopped for good.
  for (int waited = 0; readying.exchange(true) && waited < 2000; ++waited) rescue_pause();
  // The rescue's own writes (past RLIMIT_FSIZE, into a new mapping) need them as well.
  restore_limits(image->start);
  std::int64_t handed[kMaxHandedDescriptors];
  const std::size_t count = handed_descriptors(journal, handed);
  bool ready = true;
  for (std::size_t i = 0; i < count && ready; ++i) {
    const int fd = static_cast<int>(handed[i]);
    const FileId now = identify(fd);
    const HandedFile* const was =
        std::find_if(image->handed, image->handed + image->handed_count,
                     [&](const HandedFile& file) { return file.fd == handed[i]; });
    const bool same =
        was != image->handed + image->handed_count ? same_file(now, was->id) : now.known;
    if (same) continue;
    JournalHeader& header = journal.header();
    std::atomic<std::int64_t>& report =
        header.handed[static_cast<std::size_t>(JournaledStream::Report)];
    if (handed[i] == static_cast<std::int64_t>(journal.mapping().handle)) {
      ready = renew_journal(*image, journal);
    } else if (handed[i] == report.load() && header.report_diverted == 0) {
      // A pretty or terse report's own duplicate: the next image writes to standard
      // output itself, as the run did before it had one.
      report.store(-1);
    } else {
      ready = false;  // nothing else holds what it leads to
    }
  }
  readying.store(false);
  readying_here = false;
  return ready;
}

void start_next_image(const Journal& journal) {
  if (next_image == nullptr) return;
  const NextImage& image = *next_image;
  restore_limits(image.start);
  std::int64_t handed[kMaxHandedDescriptors];
  const std::size_t count = handed_descriptors(journal, handed);
  for (std::size_t i = 0; i < count; ++i) ::fcntl(static_cast<int>(handed[i]), F_SETFD, 0);
  // Relative paths of the run (the log file, the report copy) mean what they meant.
  if (image.directory >= 0) static_cast<void>(::fchdir(image.directory));
  // A lock, a listening socket or a pipe's writing end a case left open would outlive it
  // in the next image, where the case may run again.
  close_descriptors(image.start, handed, count);
  restore_dispositions(image.start);
#if defined(__linux__)
  if (image.start.affinity_known)
    ::sched_setaffinity(0, sizeof image.start.affinity, &image.start.affinity);
#endif
  // The next image starts with this thread's signal mask, which a fault handler or a case
  // may have changed.
  ::pthread_sigmask(SIG_SETMASK, &image.start.mask, nullptr);
  switch (image.launch) {
    case Launch::Self:
      ::execve("/proc/self/exe", image.argv.data(), image.envp.data());
      break;
    case Launch::Loader:
      ::execve("/proc/self/exe", image.loader_argv.data(), image.envp.data());
      break;
    case Launch::ProgramFile:
      break;
  }
  ::execve(image.program.c_str(), image.argv.data(), image.envp.data());
}

void forget_handed_over_journal() { ::unsetenv(std::string(env_var::kRescueJournal).c_str()); }

namespace {

// The time limit of a case the driver cannot watch: one it runs on its own thread (no
// thread could be started for it), or one whose thread it waits to end. A timer, since
// nothing else is left to watch the clock.
timer_t limit_timer;
bool limit_timer_made = false;
std::atomic<std::uintptr_t> limited_case{0};

int limit_signal() { return SIGRTMIN + 3; }

void on_limit(int) {
  const std::uintptr_t token = limited_case.load();
  if (token != 0) rescue_run(RescueKind::Timeout, 0, {&token, 1});
}

}  // namespace

bool arm_case_time_limit(std::chrono::nanoseconds limit, std::uintptr_t token) {
  static const bool handled = [] {
    struct sigaction action = {};
    action.sa_handler = on_limit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(limit_signal(), &action, nullptr) == 0;
  }();
  if (!handled) return false;
  if (!limit_timer_made) {
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = limit_signal();
    if (::timer_create(CLOCK_MONOTONIC, &event, &limit_timer) != 0) return false;
    limit_timer_made = true;
  }
  limited_case.store(token);
  itimerspec when = {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  when.it_value.tv_sec = static_cast<time_t>(seconds.count());
  when.it_value.tv_nsec = static_cast<long>((limit - seconds).count());
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  return ::timer_settime(limit_timer, 0, &when, nullptr) == 0;
}

void disarm_case_time_limit() {
  limited_case.store(0);
  if (!limit_timer_made) return;
  const itimerspec never = {};
  ::timer_settime(limit_timer, 0, &never, nullptr);
}

void rescue_pause() {
  timespec pause{0, 1000000};
  ::nanosleep(&pause, nullptr);
}

namespace {

// The loaded module that holds `address`: where it starts and how far it reaches.
struct Module {
  std::uintptr_t address = 0;
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

int find_module(dl_phdr_info* info, std::size_t, void* data) {
  auto& module = *static_cast<Module*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (start < low) low = start;
    if (start + segment.p_memsz > high) high = start + segment.p_memsz;
  }
  if (module.address < low || module.address >= high) return 0;
  module.low = low;
  module.high = high;
  return 1;
}

}  // namespace

void relocate_frames(std::span<std::uintptr_t> frames, std::uint64_t anchor) {
  Module module;
  module.address = reinterpret_cast<std::uintptr_t>(&rescue_run);
  if (anchor == 0 || ::dl_iterate_phdr(find_module, &module) == 0) return;
  // The same program, placed elsewhere: the earlier image's copy began as far below its
  // anchor as this one begins below its own.
  const std::uintptr_t old_low =
      static_cast<std::uintptr_t>(anchor) - (module.address - module.low);
  const std::uintptr_t size = module.high - module.low;
  for (std::uintptr_t& frame : frames) {
    if (frame >= old_low && frame - old_low < size) frame = frame - old_low + module.low;
  }
}

}  // namespace pell::harness::detail

#endif  // _WIN32
