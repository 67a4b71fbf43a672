// The console calls of this platform, and whether standard output is interactive.
#include <cstdint>
#include <string>

#include "harness/io/io.hpp"
#include "harness/reports/report_output.hpp"
#include "harness/terminal/terminal.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pell::harness {
namespace {

#ifdef _WIN32

class WindowsConsole : public ConsoleLayer {
 public:
  Handle std_output_handle() override { return GetStdHandle(STD_OUTPUT_HANDLE); }

  std::optional<std::uint16_t> screen_buffer_attributes(Handle handle) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(static_cast<HANDLE>(handle), &info)) return std::nullopt;
    return static_cast<std::uint16_t>(info.wAttributes);
  }

  bool set_text_attribute(Handle handle, std::uint16_t attributes) override {
    return SetConsoleTextAttribute(static_cast<HANDLE>(handle), attributes) != 0;
  }
};

// mintty and other MSYS/Cygwin terminals hand programs a named pipe whose name
// looks like "\msys-<hash>-pty0-to-master"; that pipe is an interactive terminal.
bool is_msys_pty(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
  constexpr DWORD kNameBytes = sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR);
  alignas(FILE_NAME_INFO) unsigned char buffer[kNameBytes] = {};
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, kNameBytes)) return false;
  std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  const bool msys =
      name.find(L"msys-") != std::wstring::npos || name.find(L"cygwin-") != std::wstring::npos;
  return msys && name.find(L"-pty") != std::wstring::npos;
}

#else

// A terminal plays the console: it reports white on black and turns every attribute
// change into the ANSI sequence for the same colors.
class TerminalConsole : public ConsoleLayer {
 public:
  explicit TerminalConsole(int fd) : fd_(fd) {}

  Handle std_output_handle() override { return &fd_; }

  std::optional<std::uint16_t> screen_buffer_attributes(Handle handle) override {
    if (!is_terminal(handle)) return std::nullopt;
    return console_attributes(7, 0);
  }

  bool set_text_attribute(Handle handle, std::uint16_t attributes) override {
    if (!is_terminal(handle)) return false;
    const int foreground = console_color(attributes);
    const int background = console_color(attributes >> 4u);
    // ESC [ 0 resets to the terminal's own colors, which stand for 7 on 0 here.
    std::string sequence = "\x1b[0";
    if (foreground != 7)
      sequence += ";" + std::to_string(foreground < 8 ? 30 + foreground : 90 + foreground - 8);
    if (background != 0)
      sequence += ";" + std::to_string(background < 8 ? 40 + background : 100 + background - 8);
    sequence += "m";
    return !write_all_fd(fd_, sequence);
  }

 private:
  bool is_terminal(Handle handle) const { return handle == &fd_ && isatty(fd_) == 1; }

  int fd_;
};

#endif

}  // namespace

std::shared_ptr<ConsoleLayer> system_console([[maybe_unused]] int fd) {
#ifdef _WIN32
  return std::make_shared<WindowsConsole>();
#else
  return std::make_shared<TerminalConsole>(fd);
#endif
}

bool stdout_is_terminal() {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0 || is_msys_pty(handle);
#else
  return isatty(1) == 1;
#endif
}

}  // namespace pell::harness
