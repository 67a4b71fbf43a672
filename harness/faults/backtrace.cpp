// Choosing and laying out the frames of a backtrace, whichever platform captured them.
#include "harness/faults/backtrace.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pell::harness::detail {

namespace {

// The readable form of a mangled name; other names are returned as they are.
std::string demangled(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

// Whether `name`, the first name inside namespace harness, and `next`, the one after
// it, are one of the reporting parts. run_body is no such part: it calls a case's body,
// which an optimised build inlines into it.
bool is_reporting_name(std::string_view name, std::string_view next) {
  return (name == "detail" && next != "run_body") || name == "panic" || name == "fail" ||
         name.rfind("check", 0) == 0;
}

// The leading <length><name> of a mangled nested name, taken off `mangled`; empty when
// there is none.
std::string_view take_source_name(std::string_view& mangled) {
  std::size_t length = 0;
  std::size_t pos = 0;
  while (pos < mangled.size() && mangled[pos] >= '0' && mangled[pos] <= '9') {
    length = length * 10 + static_cast<std::size_t>(mangled[pos] - '0');
    ++pos;
  }
  if (pos == 0 || length > mangled.size() - pos) return {};
  const std::string_view name = mangled.substr(pos, length);
  mangled.remove_prefix(pos + length);
  return name;
}

}  // namespace

bool is_reporting_frame(std::string_view function) {
  // Mangled: _ZN [cv-qualifiers] 4pell 7harness <length><name> ...
  if (function.rfind("_ZN", 0) == 0) {
    std::size_t pos = 3;
    while (pos < function.size() &&
           (function[pos] == 'K' || function[pos] == 'V' || function[pos] == 'r'))
      ++pos;
    function.remove_prefix(pos);
    if (take_source_name(function) != "pell" || take_source_name(function) != "harness")
      return false;
    const std::string_view name = take_source_name(function);
    if (name.empty()) return false;
    return is_reporting_name(name, take_source_name(function));
  }
  // Plain: pell::harness::name... (some symbolisers hand out readable names only).
  constexpr std::string_view outer = "pell::harness::";
  if (function.rfind(outer, 0) != 0) return false;
  function.remove_prefix(outer.size());
  const std::size_t end = function.find_first_of(":<(");
  const std::string_view name = function.substr(0, end);
  std::string_view next;
  if (end != std::string_view::npos && function.substr(end).rfind("::", 0) == 0) {
    next = function.substr(end + 2);
    next = next.substr(0, next.find_first_of(":<("));
  }
  return is_reporting_name(name, next);
}

std::string format_backtrace(std::vector<BacktraceFrame> frames) {
  std::size_t first = 0;
  while (first < frames.size() && is_reporting_frame(frames[first].function)) ++first;
  if (first == frames.size()) first = 0;

  std::string text = "stack backtrace:\n";
  for (std::size_t i = first; i < frames.size(); ++i) {
    const BacktraceFrame& frame = frames[i];
    text += "  #";
    text += std::to_string(i - first);
    text += "  ";
    if (!frame.function.empty()) {
      text += demangled(frame.function);
    } else {
      char address[2 + 2 * sizeof(std::uintptr_t) + 1];
      std::snprintf(address, sizeof address, "0x%llx",
                    static_cast<unsigned long long>(frame.address));
      text += "<unknown function at ";
      text += address;
      text += '>';
    }
    if (!frame.file.empty()) {
      text += " at ";
      text += frame.file;
      if (frame.line > 0) {
        text += ':';
        text += std::to_string(frame.line);
      }
    }
    text += '\n';
  }
  return text;
}

std::string unavailable_backtrace(std::string_view reason) {
  std::string text = "stack backtrace unavailable: ";
  text += reason;
  text += '\n';
  return text;
}

}  // namespace pell::harness::detail
