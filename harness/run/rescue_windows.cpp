// The next image on Windows: a new process of the same program with the same command
// line, the environment the run started with and the journal's handle, which inherits the
// standard handles; the old process waits for it and ends with its status.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/run/rescue.hpp"
#include "harness/run/resume.hpp"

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

}  // namespace

bool prepare_next_image(const Journal& journal) {
  auto* image = next_image != nullptr ? next_image : new NextImage;
  next_image = image;  // never freed: a rescue may read it until the process ends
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
  return true;
}

void start_next_image(const Journal& journal) {
  if (next_image == nullptr) return;
  const auto mapping = reinterpret_cast<HANDLE>(journal.mapping().handle);
  if (!SetHandleInformation(mapping, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return;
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
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(next_image->program.c_str(), next_image->command_line.data(), nullptr,
                      nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                      next_image->environment.data(), nullptr, &startup, &started))
    return;
  // The journal checks that it belongs to the process reading it.
  const_cast<Journal&>(journal).hand_to_process(static_cast<std::int64_t>(started.dwProcessId));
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

bool arm_case_time_limit(std::chrono::nanoseconds, std::uintptr_t) { return false; }

void disarm_case_time_limit() {}

void relocate_frames(std::span<std::uintptr_t>, std::uint64_t) {}

}  // namespace pell::harness::detail

#endif  // _WIN32
