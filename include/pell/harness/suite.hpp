// Suites whose cases register themselves: a case is a function body and a line.
//
//   #include "pell/harness/suite.hpp"
//
//   PELL_TEST(adds_two_numbers) { PELL_CHECK_EQ(1 + 1, 2); }
//   PELL_TEST_IGNORED(talks_to_the_network, "needs a network") { ... }
//   PELL_TEST_SHOULD_PANIC(refuses_a_zero, "zero") { ... }   // "" accepts any failure
//   PELL_BENCH(sums_a_vector) { bencher.iter([] { ... }); }
//   PELL_TEST_SERIAL(writes_the_environment) { ... no other case runs meanwhile ... }
//   PELL_TEST_F(Database, finds_a_row) { ... members of Database in scope ... }
//   PELL_TEST_TABLE(adds, Sum, {{"small", 1, 2, 3}, {"big", 40, 2, 42}}) { ... row ... }
//   PELL_TEST_TYPED(starts_empty, std::vector<int>, std::deque<int>) { ... TypeParam ... }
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

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "pell/harness/check.hpp"
#include "pell/harness/compare.hpp"
#include "pell/harness/output_recorder.hpp"
#include "pell/harness/run.hpp"
#include "pell/harness/test_case.hpp"
#include "pell/text/language.hpp"

namespace pell::harness {

/// Adds a case to the process-wide registry as it is constructed. The case must outlive
/// every run (the macros make both static), so the registry keeps only pointers.
class Registration {
 public:
  /// Adds `test` to the registry. Safe during static initialisation, in any order across
  /// files: the registry is ready before any constructor runs.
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
[[noreturn]] void run_self_registered_tests();

// Not API: what the case macros expand to.
namespace detail {

/// What a case macro adds to the plain case.
struct CaseMarks {
  bool ignore = false;
  std::string_view ignore_message{};  ///< empty: none
  ShouldPanic should_panic{};
  bool serial = false;  ///< runs with no other case beside it
};

/// The case a macro defines, named `name`, of which only the last `written_length`
/// characters stand in the source (a fixture case's name follows its fixture's);
/// `macro_length` is the length of "MACRO(" and any arguments before the name, so the
/// name starts one column after it.
constexpr TestCase self_registered_case(std::string_view name, std::size_t written_length,
                                        std::string_view file, std::uint32_t line,
                                        std::uint32_t macro_length, TestResult (*fn)(),
                                        CaseMarks marks) {
  TestDescriptor desc;
  desc.name = name;
  desc.source_path = file;
  desc.start_line = line;
  desc.start_col = macro_length + 1;
  desc.end_line = line;
  desc.end_col = desc.start_col + static_cast<std::uint32_t>(written_length);
  desc.ignore = marks.ignore;
  if (!marks.ignore_message.empty()) desc.ignore_message = marks.ignore_message;
  desc.should_panic = marks.should_panic;
  desc.serial = marks.serial;
  desc.kind = TestKind::Integration;
  return TestCase{desc, fn};
}

/// The case a macro defines, named as written.
constexpr TestCase self_registered_case(std::string_view name, std::string_view file,
                                        std::uint32_t line, std::uint32_t macro_length,
                                        TestResult (*fn)(), CaseMarks marks = {}) {
  return self_registered_case(name, name.size(), file, line, macro_length, fn, marks);
}

/// The test function of a case body: the body ends the case by returning or by a failure.
template <void (*Body)()>
TestResult run_body() {
  Body();
  return TestResult::success();
}

/// Whether a check failed on the calling case's thread and let the case go on.
bool case_check_failed();

/// Whether a fixture asks for its cases to run alone (`static constexpr bool serial`).
template <class Fixture>
constexpr bool serial_fixture() {
  if constexpr (requires { bool{Fixture::serial}; }) {
    return Fixture::serial;
  } else {
    return false;
  }
}

/// The test function of a fixture case: constructs the case (its fixture first), calls
/// its set-up, the body unless the set-up failed, then its tear-down, whichever way the
/// body or the set-up ended, before the destructor runs.
template <class Case>
TestResult run_fixture_case() {
  Case instance;
  try {
    instance.pell_set_up();
    // A check that let the set-up go on has failed the case all the same.
    if (!case_check_failed()) instance.pell_test_body();
  } catch (...) {
    instance.pell_tear_down();
    throw;
  }
  instance.pell_tear_down();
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

/// The label a table row gives its case's name: its `label` member when it has one.
template <class Row>
concept labelled_row = requires(const Row& row) {
  {std::string_view(row.label)};
};

/// The cases of a PELL_TEST_TABLE: one per row of `Rows`, named `NAME::LABEL` (the row's
/// label, or its index), each calling `Body` with its row. Built once, before main, and
/// never destroyed, like the other cases.
template <class Row, std::size_t N, const Row (&Rows)[N], void (*Body)(const Row&)>
class TableCases {
 public:
  TableCases(std::string_view name, std::string_view file, std::uint32_t line,
             std::uint32_t macro_length) {
    register_rows(name, file, line, macro_length, std::make_index_sequence<N>{});
  }
  TableCases(const TableCases&) = delete;
  TableCases& operator=(const TableCases&) = delete;

 private:
  template <std::size_t I>
  static TestResult run_row() {
    Body(Rows[I]);
    return TestResult::success();
  }

  template <std::size_t... I>
  void register_rows(std::string_view name, std::string_view file, std::uint32_t line,
                     std::uint32_t macro_length, std::index_sequence<I...>) {
    constexpr TestResult (*functions[])() = {&run_row<I>...};
    for (std::size_t i = 0; i < N; ++i) {
      names_[i] = std::string(name) + "::";
      if constexpr (labelled_row<Row>) {
        names_[i] += std::string_view(Rows[i].label);
      } else {
        names_[i] += std::to_string(i);
      }
      cases_[i] = self_registered_case(names_[i], file, line, macro_length, functions[i]);
      // Lives as long as the process, as a case's registration does.
      new Registration(cases_[i]);
    }
  }

  std::array<std::string, N> names_{};
  std::array<TestCase, N> cases_{};
};

/// The types of a PELL_TEST_TYPED as written (`#__VA_ARGS__`), split at the commas that
/// are outside brackets, parentheses, braces, angle brackets and quotes, each without
/// surrounding spaces; empty unless that gives `count` spellings, none of them empty (a
/// type list a macro expands is not what was written).
std::vector<std::string> written_types(std::string_view list, std::size_t count);

/// How a typed case names its type: its demangled name when that reads as one word, with
/// no space, comma, bracket, `*` or `&` (`int`, `ns::Point`); else the type as written
/// (`unsigned int`, `std::string`, `std::map<int, int>`) when it is known; else its whole
/// demangled name; else (where names cannot be demangled) `index`.
std::string type_label(const std::type_info& type, std::string_view written, std::size_t index);

/// The cases of a PELL_TEST_TYPED: one per type, named `NAME::LABEL` (type_label, with
/// the spellings of `written`, the type list as written), each running `Body<Type>::run()`.
template <template <class> class Body, class... Types>
class TypedCases {
 public:
  TypedCases(std::string_view name, std::string_view written, std::string_view file,
             std::uint32_t line, std::uint32_t macro_length) {
    const std::vector<std::string> spellings = written_types(written, sizeof...(Types));
    std::size_t index = 0;
    (add<Types>(index, spellings.empty() ? std::string_view() : spellings[index], name, file, line,
                macro_length),
     ...);
  }
  TypedCases(const TypedCases&) = delete;
  TypedCases& operator=(const TypedCases&) = delete;

 private:
  template <class T>
  static TestResult run_one() {
    Body<T>::run();
    return TestResult::success();
  }

  template <class T>
  void add(std::size_t& index, std::string_view written, std::string_view name,
           std::string_view file, std::uint32_t line, std::uint32_t macro_length) {
    names_[index] = std::string(name) + "::" + type_label(typeid(T), written, index);
    cases_[index] = self_registered_case(names_[index], file, line, macro_length, &run_one<T>);
    // Lives as long as the process, as a case's registration does.
    new Registration(cases_[index]);
    ++index;
  }

  std::array<std::string, sizeof...(Types)> names_{};
  std::array<TestCase, sizeof...(Types)> cases_{};
};

constexpr ShouldPanic should_panic_with(std::string_view expected) {
  return expected.empty() ? ShouldPanic{ShouldPanic::Mode::Yes}
                          : ShouldPanic{ShouldPanic::Mode::YesWithMessage, expected};
}

}  // namespace detail

}  // namespace pell::harness

// The case function, its record and its registration; the body follows the macro. The
// names are internal to the file, so equal names in two files meet only in the registry.
#define PELL_DETAIL_TEST(name, macro, ...) PELL_DETAIL_TEST_AT(name, #macro "(", __VA_ARGS__)

// The same, for a macro whose name follows `prefix` ("MACRO(" and any arguments before it).
#define PELL_DETAIL_TEST_AT(name, prefix, ...)                                                     \
  static void pell_test_body_##name();                                                             \
  static constexpr ::pell::harness::TestCase pell_test_case_##name =                               \
      ::pell::harness::detail::self_registered_case(                                               \
          #name, __FILE__, __LINE__, sizeof(prefix) - 1,                                           \
          &::pell::harness::detail::run_body<&pell_test_body_##name>, __VA_ARGS__);                \
  static const ::pell::harness::Registration pell_test_registration_##name{pell_test_case_##name}; \
  static void pell_test_body_##name()

/// A case: `PELL_TEST(name) { body }`.
#define PELL_TEST(name) PELL_DETAIL_TEST(name, PELL_TEST, ::pell::harness::detail::CaseMarks{})

/// A case that is listed but not run unless asked for (--ignored, --include-ignored);
/// `reason` ("" for none) is shown beside it.
#define PELL_TEST_IGNORED(name, reason)     \
  PELL_DETAIL_TEST(name, PELL_TEST_IGNORED, \
                   ::pell::harness::detail::CaseMarks{true, reason, {}, false})

/// A case that runs alone: the cases running when its turn comes end first, and none
/// starts beside it.
#define PELL_TEST_SERIAL(name) \
  PELL_DETAIL_TEST(name, PELL_TEST_SERIAL, ::pell::harness::detail::CaseMarks{false, {}, {}, true})

/// A case that passes only by failing, with a message containing `expected` ("" for any).
#define PELL_TEST_SHOULD_PANIC(name, expected)         \
  PELL_DETAIL_TEST(name, PELL_TEST_SHOULD_PANIC,       \
                   ::pell::harness::detail::CaseMarks{ \
                       false, {}, ::pell::harness::detail::should_panic_with(expected), false})

/// A benchmark: `PELL_BENCH(name) { bencher.iter([] { work(); }); }`. Listed as a
/// benchmark; `--bench` measures it (the closure given to `bencher.iter` is timed), and a
/// plain run calls the closure once, as a test.
#define PELL_BENCH(name)                                                                           \
  static void pell_bench_body_##name(::pell::harness::Bencher& bencher);                           \
  static constexpr ::pell::harness::TestCase pell_test_case_##name =                               \
      ::pell::harness::detail::self_registered_bench(                                              \
          #name, __FILE__, __LINE__, sizeof("PELL_BENCH(") - 1, &pell_bench_body_##name);          \
  static const ::pell::harness::Registration pell_test_registration_##name{pell_test_case_##name}; \
  static void pell_bench_body_##name([[maybe_unused]] ::pell::harness::Bencher& bencher)

/// A case with a fixture: `PELL_TEST_F(Fixture, name) { body }`, named `Fixture::name`.
/// Each run constructs a Fixture, calls its `SetUp()` if it declares one, runs the body
/// as a member of a class derived from it, so the fixture's members are in scope, calls
/// its `TearDown()` if it declares one, and destroys it. A failed check in the
/// constructor or SetUp fails the case without running the body; once SetUp was called,
/// TearDown and the destructor run however SetUp or the body ended. A fixture with
/// `static constexpr bool serial = true;` makes its cases run alone, as PELL_TEST_SERIAL
/// does.
#define PELL_TEST_F(fixture, name) PELL_DETAIL_TEST_F(fixture, name, __LINE__)
// The line makes the identifiers unique when two fixtures have a case of the same name.
#define PELL_DETAIL_TEST_F(fixture, name, line) PELL_DETAIL_TEST_F_AT(fixture, name, line)
#define PELL_DETAIL_TEST_F_AT(fixture, name, line)                                              \
  namespace {                                                                                   \
  struct pell_fixture_case_##name##_##line : fixture {                                          \
    void pell_test_body();                                                                      \
    /* Called from here, so a protected SetUp or TearDown is found too; a template, so */       \
    /* a fixture without them is no error. */                                                   \
    template <class Self = pell_fixture_case_##name##_##line>                                   \
    void pell_set_up() {                                                                        \
      if constexpr (requires(Self & self) { self.SetUp(); }) static_cast<Self&>(*this).SetUp(); \
    }                                                                                           \
    template <class Self = pell_fixture_case_##name##_##line>                                   \
    void pell_tear_down() {                                                                     \
      if constexpr (requires(Self & self) { self.TearDown(); })                                 \
        static_cast<Self&>(*this).TearDown();                                                   \
    }                                                                                           \
  };                                                                                            \
  }                                                                                             \
  static constexpr ::pell::harness::TestCase pell_test_case_##name##_##line =                   \
      ::pell::harness::detail::self_registered_case(                                            \
          #fixture "::" #name, sizeof(#name) - 1, __FILE__, __LINE__,                           \
          sizeof("PELL_TEST_F(" #fixture ", ") - 1,                                             \
          &::pell::harness::detail::run_fixture_case<pell_fixture_case_##name##_##line>,        \
          ::pell::harness::detail::CaseMarks{                                                   \
              false, {}, {}, ::pell::harness::detail::serial_fixture<fixture>()});              \
  static const ::pell::harness::Registration pell_test_registration_##name##_##line{            \
      pell_test_case_##name##_##line};                                                          \
  void pell_fixture_case_##name##_##line::pell_test_body()

/// Table-driven cases: one case per row, each named `name::LABEL`, where LABEL is the
/// row's `label` member when its type has one, else its index; each is listed, selected,
/// discovered and reported like any case. The body sees its row as `row`:
///
///     struct Sum { std::string_view label; int a, b, total; };
///     PELL_TEST_TABLE(adds, Sum, {{"small", 1, 2, 3}, {"negative", -1, -2, -3}}) {
///       PELL_CHECK_EQ(row.a + row.b, row.total);
///     }
///
/// A row type with commas in its name needs an alias.
#define PELL_TEST_TABLE(name, row_type, ...)                                                    \
  static void pell_table_body_##name(const row_type& row);                                      \
  static const row_type pell_table_rows_##name[] = __VA_ARGS__;                                 \
  static const ::pell::harness::detail::TableCases<row_type, std::size(pell_table_rows_##name), \
                                                   pell_table_rows_##name,                      \
                                                   &pell_table_body_##name>                     \
      pell_table_cases_##name{#name, __FILE__, __LINE__, sizeof("PELL_TEST_TABLE(") - 1};       \
  static void pell_table_body_##name([[maybe_unused]] const row_type& row)

/// Type-parameterised cases: one case per type listed, named `name::TYPE` (the type's name
/// when it reads as one word, like `int` or `ns::Point`, else the type as written, like
/// `unsigned int` or `std::vector<int>`); the body sees its type as `TypeParam`:
///
///     PELL_TEST_TYPED(starts_empty, std::vector<int>, std::deque<int>) {
///       PELL_CHECK(TypeParam{}.empty());
///     }
///
/// A type with commas in its name is taken whole where they are inside its angle
/// brackets (`std::map<int, int>`).
#define PELL_TEST_TYPED(name, ...)                                                      \
  template <class TypeParam>                                                            \
  struct pell_typed_case_##name {                                                       \
    static void run();                                                                  \
  };                                                                                    \
  static const ::pell::harness::detail::TypedCases<pell_typed_case_##name, __VA_ARGS__> \
      pell_typed_cases_##name{#name, #__VA_ARGS__, __FILE__, __LINE__,                  \
                              sizeof("PELL_TEST_TYPED(") - 1};                          \
  template <class TypeParam>                                                            \
  void pell_typed_case_##name<TypeParam>::run()
