// Suites whose cases register themselves: a case is a function body and a line.
//
//   #include "harness/suite.hpp"
//
//   PELL_TEST(adds_two_numbers) { PELL_CHECK_EQ(1 + 1, 2); }
//   PELL_TEST_IGNORED(talks_to_the_network, "needs a network") { ... }
//   PELL_TEST_SHOULD_PANIC(refuses_a_zero, "zero") { ... }   // "" accepts any failure
//   PELL_BENCH(sums_a_vector) { bencher.iter([] { ... }); }
//
// Linked with the harness_main library, which calls run_self_registered_tests(), the
// suite needs no main. Cases are run and listed in name order (byte order) wherever
// they are defined; two cases with the same name stop the program with status 101.
//
// Each case records its source file, the line of the macro and the columns of its
// name, counted as if the macro begins its line (as a case at namespace scope does) and
// the name follows the parenthesis directly. The case kind is Integration, like every
// suite outside the harness.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/checks.hpp"
#include "harness/run.hpp"
#include "harness/test_case.hpp"
#include "text/language.hpp"

namespace harness {

/// Adds a case to the process-wide registry as it is constructed. The case must outlive
/// every run (the macros make both static), so the registry keeps only pointers.
class Registration {
 public:
  explicit Registration(const TestCase& test) noexcept;

  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  friend std::vector<const TestCase*> self_registered_tests();
  const TestCase* test_;
  const Registration* next_;
};

/// Every registered case, in name order (byte order); duplicates stay in, by position.
std::vector<const TestCase*> self_registered_tests();

/// The start operation of a self-registering suite: stops with status 101 and a message
/// on standard error naming each duplicated name, otherwise runs the registered cases
/// through run_registered_tests.
[[noreturn]] void run_self_registered_tests(const DriverConfig& config = {});

namespace detail {

/// What a case macro adds to the plain case.
struct CaseMarks {
  bool ignore = false;
  std::string_view ignore_message{};  ///< empty: none
  ShouldPanic should_panic{};
};

/// The case a macro defines; `macro_length` is the length of "MACRO(", so the name
/// starts one column after it.
constexpr TestCase self_registered_case(std::string_view name, std::string_view file,
                                        std::uint32_t line, std::uint32_t macro_length,
                                        TestResult (*fn)(), CaseMarks marks = {}) {
  TestDescriptor desc;
  desc.name = name;
  desc.source_path = file;
  desc.start_line = line;
  desc.start_col = macro_length + 1;
  desc.end_line = line;
  desc.end_col = desc.start_col + static_cast<std::uint32_t>(name.size());
  desc.ignore = marks.ignore;
  if (!marks.ignore_message.empty()) desc.ignore_message = marks.ignore_message;
  desc.should_panic = marks.should_panic;
  desc.kind = TestKind::Integration;
  return TestCase{desc, fn};
}

/// The test function of a case body: the body ends the case by returning or by a failure.
template <void (*Body)()>
TestResult run_body() {
  Body();
  return TestResult::success();
}

/// The benchmark a PELL_BENCH macro defines (see self_registered_case).
constexpr TestCase self_registered_bench(std::string_view name, std::string_view file,
                                         std::uint32_t line, std::uint32_t macro_length,
                                         void (*fn)(Bencher&)) {
  TestCase test = self_registered_case(name, file, line, macro_length, nullptr);
  test.desc.kind = TestKind::Integration;
  test.bench_fn = fn;
  return test;
}

constexpr ShouldPanic should_panic_with(std::string_view expected) {
  return expected.empty() ? ShouldPanic{ShouldPanic::Mode::Yes}
                          : ShouldPanic{ShouldPanic::Mode::YesWithMessage, expected};
}

}  // namespace detail

}  // namespace harness

// The case function, its record and its registration; the body follows the macro. The
// names are internal to the file, so equal names in two files meet only in the registry.
#define PELL_DETAIL_TEST(name, macro, ...)                                                   \
  static void pell_test_body_##name();                                                       \
  static constexpr ::harness::TestCase pell_test_case_##name =                               \
      ::harness::detail::self_registered_case(                                               \
          #name, __FILE__, __LINE__, sizeof(#macro "(") - 1,                                 \
          &::harness::detail::run_body<&pell_test_body_##name>, __VA_ARGS__);                \
  static const ::harness::Registration pell_test_registration_##name{pell_test_case_##name}; \
  static void pell_test_body_##name()

/// A case: `PELL_TEST(name) { body }`.
#define PELL_TEST(name) PELL_DETAIL_TEST(name, PELL_TEST, ::harness::detail::CaseMarks{})

/// A case that is listed but not run unless asked for (--ignored, --include-ignored);
/// `reason` ("" for none) is shown beside it.
#define PELL_TEST_IGNORED(name, reason) \
  PELL_DETAIL_TEST(name, PELL_TEST_IGNORED, ::harness::detail::CaseMarks{true, reason, {}})

/// A case that passes only by failing, with a message containing `expected` ("" for any).
#define PELL_TEST_SHOULD_PANIC(name, expected) \
  PELL_DETAIL_TEST(                            \
      name, PELL_TEST_SHOULD_PANIC,            \
      ::harness::detail::CaseMarks{false, {}, ::harness::detail::should_panic_with(expected)})

/// A benchmark: `PELL_BENCH(name) { bencher.iter([] { work(); }); }`. Listed as a
/// benchmark; `--bench` measures it (the closure given to `bencher.iter` is timed), and a
/// plain run calls the closure once, as a test.
#define PELL_BENCH(name)                                                                     \
  static void pell_bench_body_##name(::harness::Bencher& bencher);                           \
  static constexpr ::harness::TestCase pell_test_case_##name =                               \
      ::harness::detail::self_registered_bench(                                              \
          #name, __FILE__, __LINE__, sizeof("PELL_BENCH(") - 1, &pell_bench_body_##name);    \
  static const ::harness::Registration pell_test_registration_##name{pell_test_case_##name}; \
  static void pell_bench_body_##name([[maybe_unused]] ::harness::Bencher& bencher)
