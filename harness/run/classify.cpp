// Classification of finished cases: how a case's end becomes its outcome.
#include "harness/run/classify.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "harness/capture/case_output.hpp"
#include "pell/harness/check.hpp"
#include "pell/harness/suite.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness::detail {

std::vector<std::string> written_types(std::string_view list, std::size_t count) {
  std::vector<std::string> types;
  std::string current;
  int nesting = 0;  // parentheses, brackets and braces
  int angles = 0;   // angle brackets outside them
  char quote = '\0';
  const auto finish = [&types, &current] {
    const std::size_t first = current.find_first_not_of(' ');
    const std::size_t last = current.find_last_not_of(' ');
    types.push_back(first == std::string::npos ? std::string()
                                               : current.substr(first, last - first + 1));
    current.clear();
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (quote != '\0') {
      // A character or string literal among template arguments: its commas and brackets
      // are text.
      if (c == '\\' && i + 1 < list.size()) {
        current += c;
        current += list[++i];
        continue;
      }
      if (c == quote) quote = '\0';
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++nesting;
    } else if (c == ')' || c == ']' || c == '}') {
      --nesting;
    } else if (nesting == 0 && c == '<') {
      // Inside parentheses a `<` or `>` may be an operator; there the commas are
      // enclosed already, so angle brackets count only outside them.
      ++angles;
    } else if (nesting == 0 && c == '>') {
      --angles;
    } else if (c == ',' && nesting == 0 && angles == 0) {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  // Brackets left open, or a list whose macros expanded to more types, leave the
  // spellings unmatched with the types: none is used.
  const bool matched = nesting == 0 && angles == 0 && quote == '\0' && types.size() == count &&
                       std::none_of(types.begin(), types.end(),
                                    [](const std::string& type) { return type.empty(); });
  if (!matched) types.clear();
  return types;
}

std::string type_label(const std::type_info& type, std::string_view written, std::size_t index) {
  // A name that reads as one word, as before; else the type as the suite wrote it, which
  // reads better than a demangled template's expansion with all its defaults.
  const std::optional<std::string> name = demangled_type_name(type);
  if (name && !name->empty() && name->find_first_of(" ,<>()*&[]") == std::string::npos)
    return *name;
  if (!written.empty()) return std::string(written);
  if (name && !name->empty()) return *name;
  return std::to_string(index);
}

namespace {

// A failure that did not come through a check has no report yet: it gets one on the case's
// standard error, so its reason shows in every report format. Its throw site is unknown,
// so the case's own position stands for it.
CaseEnd reported_failure(const TestCase& test, ThrownFailure failure) {
  const TestDescriptor& desc = test.desc;
  write_failure_report(case_position(desc.source_path, desc.start_line, desc.start_col),
                       failure.message);
  return CaseEnd{true, std::move(failure.payload)};
}

}  // namespace

CaseEnd call_case(const TestCase& test, Bencher* bencher) {
  try {
    if (test.test_fn != nullptr) {
      TestResult result = test.test_fn();
      if (!result.ok()) {
        if (result.message().empty()) return CaseEnd{true, {}};
        std::string message(result.message());
        return reported_failure(test, ThrownFailure{message, {true, message}});
      }
    } else if (test.bench_fn != nullptr) {
      Bencher one_shot;
      one_shot.one_shot = true;
      test.bench_fn(bencher != nullptr ? *bencher : one_shot);
    }
    return CaseEnd{};
  } catch (const Panic& failure) {
    return CaseEnd{true, {true, failure.message}};  // reported where it was raised
  } catch (const Skip& skipped) {
    CaseEnd end;
    end.skipped = skipped.reason;
    return end;
  } catch (...) {
    return reported_failure(test, current_failure());
  }
}

TestOutcome classify(const TestDescriptor& desc, const CaseEnd& end) {
  if (end.skipped && !end.failed) return TestOutcome::skipped(*end.skipped);
  const ShouldPanic& expect = desc.should_panic;
  if (expect.mode == ShouldPanic::Mode::No)
    return end.failed ? TestOutcome::failed() : TestOutcome::ok();
  if (!end.failed) {
    std::string message = "test did not panic as expected";
    if (!desc.source_path.empty()) {
      message += " at ";
      message += desc.source_path;
      message += ':';
      message += std::to_string(desc.start_line);
      message += ':';
      message += std::to_string(desc.start_col);
    }
    return TestOutcome::failed_with(std::move(message));
  }
  if (expect.mode == ShouldPanic::Mode::Yes) return TestOutcome::ok();
  if (!end.payload.is_text) {
    return TestOutcome::failed_with(
        "expected panic with string value,\n found non-string value: `" + end.payload.value +
        "`\n     expected substring: " + utf8::debug_quoted(expect.expected));
  }
  if (end.payload.value.find(expect.expected) != std::string::npos) return TestOutcome::ok();
  return TestOutcome::failed_with("panic did not contain expected string\n      panic message: " +
                                  utf8::debug_quoted(end.payload.value) +
                                  "\n expected substring: " + utf8::debug_quoted(expect.expected));
}

TestOutcome apply_time_limit(TestOutcome outcome, const TestDescriptor& desc,
                             const std::optional<TimeLimits>& limits,
                             const std::optional<Duration>& exec_time) {
  if (outcome.kind != TestOutcome::Kind::Ok || !limits || !limits->fail_on_excess || !exec_time) {
    return outcome;
  }
  return reached(*exec_time, limits->for_kind(desc.kind).critical) ? TestOutcome::time_failed()
                                                                   : outcome;
}

void apply_late_failure(TestOutcome& outcome, bool thread_failed) {
  if (thread_failed && outcome.kind == TestOutcome::Kind::Ok) {
    outcome = TestOutcome::failed_with("panicked after reporting success");
  }
}

}  // namespace pell::harness::detail
