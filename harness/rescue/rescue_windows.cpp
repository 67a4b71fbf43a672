// The next image on Windows: a new process of the same program with the same command
// line, the environment the run started with and the journal's handle, which inherits the
// standard handles. Before it runs, every other thread of the process that hands over is
// stopped for good, so nothing of the old image runs or appends beside it. The first
// process of the run is the only one that waits: it holds a job that ends every later
// image with it, resumes each next image once the one before has ended, and ends with the
// last one's status.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/platform/system.hpp"
#include "harness/rescue/rescue.hpp"
#include "harness/rescue/resume.hpp"

namespace pell::harness::detail {

namespace {

// Built before the run, so the rescue itself only reads it (CreateProcessW may change the
// command line it is given, so that one is a copy of its own).
struct NextImage {
  std::wstring program;
  std::vector<wchar_t> command_line;
  std::vector<wchar_t> environment;
};

NextImage* next_image = nullptr;

// NtGetNextThread walks a process's threads with nothing but system calls: no snapshot
// buffer from the heap, which a stopped thread may have left locked. Windows Vista on.
using GetNextThread = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                   ULONG attributes, ULONG flags, PHANDLE next);
GetNextThread get_next_thread = nullptr;

GetNextThread find_get_next_thread() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<GetNextThread>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtGetNextThread")));
}

// The threads stopped so far, by id; static, since the stack may be what is left after
// an overflow.
constexpr std::size_t kMostStopped = 4096;
DWORD stopped_threads[kMostStopped];
std::size_t stopped_count = 0;

bool already_stopped(DWORD id) {
  for (std::size_t i = 0; i < stopped_count; ++i) {
    if (stopped_threads[i] == id) return true;
  }
  return false;
}

// Suspends every thread of this process but the calling one, for good: neighbour cases,
// the driver, threads cases started. Passes until one finds no thread it had not stopped,
// since a thread may start another until it is stopped itself. Only system calls: the
// threads stopped may hold the heap's lock, or any other.
void stop_other_threads() {
  if (get_next_thread == nullptr) return;
  const DWORD self = GetCurrentThreadId();
  constexpr ACCESS_MASK kAccess =
      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;
  for (bool found = true; found;) {
    found = false;
    HANDLE thread = nullptr;
    for (;;) {
      HANDLE next = nullptr;
      if (get_next_thread(GetCurrentProcess(), thread, kAccess, 0, 0, &next) != 0) break;
      if (thread != nullptr) CloseHandle(thread);
      thread = next;
      const DWORD id = GetThreadId(thread);
      if (id == self || already_stopped(id)) continue;
      if (SuspendThread(thread) == static_cast<DWORD>(-1)) continue;
      // A suspension takes effect once the thread's context is read.
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      GetThreadContext(thread, &context);
      if (stopped_count < kMostStopped) {
        stopped_threads[stopped_count++] = id;
        found = true;
      }
    }
    if (thread != nullptr) CloseHandle(thread);
  }
}

// The job the first process holds: when it ends, however it ends (a supervisor's
// TerminateProcess, a CI time-out), the system ends every later image with it. A process
// an image starts belongs to the job too, and ends with the run.
HANDLE make_run_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts the next image suspended, handed the journal, the outputs handed on open and the
// standard handles.
bool create_next_image(const Journal& journal, PROCESS_INFORMATION& started) {
  const auto mapping = reinterpret_cast<HANDLE>(journal.mapping().handle);
  if (!SetHandleInformation(mapping, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
  // The outputs handed on open go on too.
  for (const std::atomic<std::int64_t>& handed : journal.header().handed) {
    const std::int64_t handle = handed.load();
    if (handle != -1)
      SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)),
                           HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE standard : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (standard != nullptr && standard != INVALID_HANDLE_VALUE)
      SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return CreateProcessW(next_image->program.c_str(), next_image->command_line.data(), nullptr,
                        nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                        next_image->environment.data(), nullptr, &startup, &started) != 0;
}

// A later image leaves its next one to the first process: the suspended process and its
// thread, duplicated into the first's table and recorded in the journal. False when the
// first cannot be reached (it may be gone, with no job to end this image with it).
bool leave_to_first_process(JournalHeader& header, const PROCESS_INFORMATION& started) {
  HANDLE first = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(header.first_pid));
  if (first == nullptr) return false;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  const bool duplicated = DuplicateHandle(GetCurrentProcess(), started.hProcess, first, &process, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS) &&
                          DuplicateHandle(GetCurrentProcess(), started.hThread, first, &thread, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS);
  if (duplicated) {
    // The process last: the first takes a successor only once both are there.
    header.successor_thread.store(reinterpret_cast<std::intptr_t>(thread));
    header.successor_process.store(reinterpret_cast<std::intptr_t>(process));
  } else if (process != nullptr) {
    DuplicateHandle(first, process, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
  }
  CloseHandle(first);
  return duplicated;
}

// The first process, once it has handed over: waits for each image in turn, resumes the
// next one a later image left it once that image has ended, and ends with the status of
// the last. Only system calls, as its other threads are stopped.
[[noreturn]] void wait_for_last_image(JournalHeader& header, HANDLE process) {
  for (;;) {
    WaitForSingleObject(process, INFINITE);
    DWORD status = 101;
    if (!GetExitCodeProcess(process, &status)) status = 101;
    CloseHandle(process);
    const std::int64_t next_process = header.successor_process.exchange(0);
    const std::int64_t next_thread = header.successor_thread.exchange(0);
    if (next_process == 0 || next_thread == 0) {
      TerminateProcess(GetCurrentProcess(), status);
      for (;;) Sleep(INFINITE);
    }
    process = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(next_process));
    const auto thread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(next_thread));
    ResumeThread(thread);
    CloseHandle(thread);
  }
}

// Defined with the time limits below.
bool watch_limits_from_now();

}  // namespace

bool prepare_next_image(const Journal& journal) {
  auto* image = next_image != nullptr ? next_image : new NextImage;
  next_image = image;  // never freed: a rescue may read it until the process ends
  get_next_thread = find_get_next_thread();
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return false;
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  image->program = std::move(program);
  const wchar_t* command_line = GetCommandLineW();
  image->command_line.assign(command_line, command_line + wcslen(command_line) + 1);
  image->environment.clear();
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return false;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
    image->environment.insert(image->environment.end(), entry, entry + wcslen(entry) + 1);
  FreeEnvironmentStringsW(block);
  const std::string variable = std::string(env_var::kRescueJournal) + "=" + journal.handle_text();
  image->environment.insert(image->environment.end(), variable.begin(), variable.end());
  image->environment.push_back(L'\0');
  image->environment.push_back(L'\0');
  watch_limits_from_now();
  return true;
}

void start_next_image(const Journal& journal) {
  if (next_image == nullptr) return;
  JournalHeader& header = journal.header();
  const bool first = header.first_pid == current_process_id();
  // The order matters. Creating the job and the process allocates, so both come while the
  // other threads still run: one of them may hold the heap's lock (or the loader's) for a
  // moment, and lets go of it. Once they are stopped, a lock one of them held stays held
  // for good, so from there on this thread makes system calls only (no allocation, no
  // C runtime): assigning, duplicating handles, resuming, waiting, ending. The next image
  // is still suspended while they are stopped, so it runs only once nothing else of this
  // image can.
  HANDLE job = first ? make_run_job() : nullptr;
  PROCESS_INFORMATION started{};
  if (!create_next_image(journal, started)) {
    if (job != nullptr) CloseHandle(job);
    return;
  }
  // The program may run in a job already (CI runners start processes in one, and so may
  // wine); nested jobs exist since Windows 8. Where the assignment is refused (an older
  // system, whose job allows no breakaway), the run goes on untied: the later images then
  // outlive a first process that is ended from outside, as they did before.
  if (job != nullptr && !AssignProcessToJobObject(job, started.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  stop_other_threads();
  // The journal checks that it belongs to the process reading it.
  const_cast<Journal&>(journal).hand_to_process(static_cast<std::int64_t>(started.dwProcessId));
  if (first) {
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    // The job's handle stays open until this process ends, and the job with it.
    wait_for_last_image(header, started.hProcess);
  }
  // A later image ends as soon as the first process has its next one: a child of a
  // process in the job, it is in the job too, and the first resumes it.
  if (leave_to_first_process(header, started)) {
    TerminateProcess(GetCurrentProcess(), 101);
    for (;;) Sleep(INFINITE);
  }
  // No first process to leave it to: this image waits for its next one itself.
  ResumeThread(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 101;
  if (!GetExitCodeProcess(started.hProcess, &status)) status = 101;
  TerminateProcess(GetCurrentProcess(), status);
}

// The next image is a new process, which starts with a state of its own.
bool ready_for_next_image(const Journal&) { return true; }

void rescue_pause() { Sleep(1); }

void forget_handed_over_journal() {
  const std::string name(env_var::kRescueJournal);
  SetEnvironmentVariableA(name.c_str(), nullptr);
  _putenv((name + "=").c_str());
}

namespace {

// The time limit of a case the driver cannot watch: one it runs on its own thread (no
// thread could be started for it), or one whose thread it waits to end. A thread of its
// own, started with the first limit, since nothing else is left to watch the clock. The
// lock keeps a limit that runs out and its disarming apart: once the watcher has claimed
// the case for a rescue, the driver waits there and is stopped by the rescue, rather
// than report the case as well.
HANDLE limit_changed = nullptr;  // auto-reset: a limit was armed or disarmed
HANDLE limit_watcher_running = nullptr;
SRWLOCK limit_lock = SRWLOCK_INIT;
std::atomic<std::uintptr_t> limited_case{0};
std::atomic<ULONGLONG> limit_due{0};  // GetTickCount64 milliseconds

// The thread that holds the loader's lock, by OS id; 0 for none. A thread runs its
// thread_local destructors holding it, and no other thread of the process can end until
// they return: a case whose thread waits there to end is not the one that hangs.
DWORD loader_lock_owner() {
#if defined(__x86_64__)
  // The process environment block's LoaderLock, at the same place on every x86-64
  // Windows and in wine.
  constexpr std::size_t kLoaderLockOffset = 0x110;
  const auto* const peb = reinterpret_cast<const char*>(__readgsqword(0x60));
  const RTL_CRITICAL_SECTION* lock = nullptr;
  std::memcpy(&lock, peb + kLoaderLockOffset, sizeof lock);
  if (lock == nullptr) return 0;
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(
      static_cast<HANDLE>(*static_cast<const volatile HANDLE*>(&lock->OwningThread))));
#else
  return 0;
#endif
}

// Who the limit of the case `token`, due `due`, falls on: that case, or the one whose
// thread holds the loader's lock while this one's waits for it to end, with that case's
// own limit (`due` moved by the time between their starts).
RunningCase culprit_of_limit(std::uintptr_t token, ULONGLONG& due) {
  const RunningCase limited = running_case(token);
  const DWORD owner = loader_lock_owner();
  if (limited.token == 0 || owner == 0 || owner == GetCurrentThreadId()) return {token, 0};
  const RunningCase holder = running_case_on_thread(owner);
  if (holder.token == 0 || holder.token == token) return {token, 0};
  const std::int64_t later_ms = (holder.started_ns - limited.started_ns) / 1000000;
  due = later_ms >= 0 ? due + static_cast<ULONGLONG>(later_ms)
                      : due - std::min(due, static_cast<ULONGLONG>(-later_ms));
  return holder;
}

DWORD WINAPI watch_limits(void*) {
  SetEvent(limit_watcher_running);
  for (;;) {
    DWORD wait = INFINITE;
    if (limited_case.load() != 0) {
      const ULONGLONG now = GetTickCount64();
      const ULONGLONG due = limit_due.load();
      wait = due <= now ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(due - now, INFINITE - 1));
    }
    if (WaitForSingleObject(limit_changed, wait) != WAIT_TIMEOUT) continue;
    AcquireSRWLockExclusive(&limit_lock);
    std::uintptr_t token = limited_case.load();
    ULONGLONG due = limit_due.load();
    if (token != 0 && GetTickCount64() >= due) {
      token = culprit_of_limit(token, due).token;
      if (GetTickCount64() >= due) {
        limited_case.store(0);
        rescue_run(RescueKind::Timeout, 0, {&token, 1});
      } else {
        // Not yet: the case that hangs has time left.
        limited_case.store(token);
        limit_due.store(due);
      }
    }
    ReleaseSRWLockExclusive(&limit_lock);
  }
}

// Started as the rescue is armed, and running before any case does: a new thread runs
// only once it has had the loader's lock, which a thread running its thread_local
// destructors may hold for good.
bool watch_limits_from_now() {
  static const bool watched = [] {
    constexpr DWORD kStartPatienceMs = 10000;
    limit_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    limit_watcher_running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (limit_changed == nullptr || limit_watcher_running == nullptr) return false;
    const HANDLE watcher = CreateThread(nullptr, 0, watch_limits, nullptr, 0, nullptr);
    if (watcher == nullptr) return false;
    CloseHandle(watcher);
    return WaitForSingleObject(limit_watcher_running, kStartPatienceMs) == WAIT_OBJECT_0;
  }();
  return watched;
}

}  // namespace

bool arm_case_time_limit(std::chrono::nanoseconds limit, std::uintptr_t token) {
  if (!watch_limits_from_now()) return false;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  AcquireSRWLockExclusive(&limit_lock);
  limit_due.store(GetTickCount64() + static_cast<ULONGLONG>(milliseconds > 0 ? milliseconds : 0));
  limited_case.store(token);
  ReleaseSRWLockExclusive(&limit_lock);
  SetEvent(limit_changed);
  return true;
}

void disarm_case_time_limit() {
  if (limit_changed == nullptr) return;
  AcquireSRWLockExclusive(&limit_lock);
  limited_case.store(0);
  ReleaseSRWLockExclusive(&limit_lock);
  SetEvent(limit_changed);
}

void relocate_frames(std::span<std::uintptr_t>, std::uint64_t) {}

}  // namespace pell::harness::detail

#endif  // _WIN32
