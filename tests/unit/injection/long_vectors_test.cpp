// Argument vectors of 100,000 words, for the grammar, the harness options and the
// running program. Every word is taken in order; the parsers hold no stack frame per
// word, so each parse fits on a small thread stack. (How the time grows with the length
// is measured by the long_vector_bench benchmark.)
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/build.hpp"
#include "harness/options/options.hpp"
#include "tests/support/child_process.hpp"

namespace {

constexpr std::size_t kWords = 100'000;

// Runs `body` on a thread with a 512 KiB stack: far too small for a frame per word.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{512} << 10), 0);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::vector<std::string> numbered(std::string prefix, std::vector<std::string> head) {
  for (std::size_t i = 0; i < kWords; ++i) head.push_back(prefix + std::to_string(i));
  return head;
}

TEST(LongVectors, TheGrammarCollectsEveryWordOfATrailingList) {
  const std::vector<std::string> args = numbered("w", {"pell", "live", "amend-signoff", "self"});
  on_small_stack([&] {
    const auto outcome = pell::cli::parse_command_line(std::span<const std::string>(args));
    ASSERT_TRUE(std::holds_alternative<pell::cli::Cli>(outcome));
    const auto& live =
        std::get<pell::cli::Commands::Live>(std::get<pell::cli::Cli>(outcome).command->value);
    const auto& amend = std::get<pell::cli::LiveCommands::AmendSignoff>(live.command.value);
    EXPECT_EQ(amend.message, std::vector<std::string>(args.begin() + 4, args.end()));
  });
}

TEST(LongVectors, TheGrammarRefusesAtTheFirstBadWordOfALongVector) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<std::string> repeated{"pell", "stop"};
  repeated.insert(repeated.end(), kWords, "--all");
  const std::vector<Case> cases = {
      {numbered("w", {"pell", "send", "target", "from"}), "unexpected argument 'w0' found"},
      {std::move(repeated), "the argument '--all' cannot be used multiple times"},
      {numbered("--unknown-", {"pell", "list"}), "unexpected argument '--unknown-0' found"},
  };
  for (const Case& c : cases) {
    on_small_stack([&] {
      const auto outcome = pell::cli::parse_command_line(std::span<const std::string>(c.args));
      ASSERT_TRUE(std::holds_alternative<pell::cli::ParseError>(outcome)) << c.message;
      EXPECT_EQ(std::get<pell::cli::ParseError>(outcome).message(), c.message);
    });
  }
}

TEST(LongVectors, TheHarnessOptionsTakeEveryFilterAndSkip) {
  std::vector<std::string> args{"suite"};
  for (std::size_t i = 0; i < kWords; ++i) {
    args.push_back("--skip");
    args.push_back("s" + std::to_string(i));
    args.push_back("f" + std::to_string(i));
  }
  on_small_stack([&] {
    std::ostringstream out;
    const pell::harness::OptionsResult result = pell::harness::parse_run_options(args, {}, out);
    ASSERT_TRUE(std::holds_alternative<pell::harness::RunOptions>(result));
    const auto& options = std::get<pell::harness::RunOptions>(result);
    ASSERT_EQ(options.filters.size(), kWords);
    ASSERT_EQ(options.skip.size(), kWords);
    EXPECT_EQ(options.filters.back(), "f" + std::to_string(kWords - 1));
    EXPECT_EQ(options.skip.front(), "s0");
  });
}

TEST(LongVectors, TheRunningProgramSelectsFromAHundredThousandFilters) {
  std::vector<std::string> args{test_support::passing_suite_path(), "--exact", "-q"};
  args.insert(args.end(), kWords, "maps_keys");
  const test_support::Finished result = test_support::run({.args = args});
  EXPECT_EQ(result.status, "0") << result.err;
  EXPECT_NE(result.out.find(
                "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 15 filtered out;"),
            std::string::npos)
      << result.out;

  // A refusal names the position of the bad word, however far along it is.
  args.back() = "\xFF";
  const test_support::Finished refused = test_support::run({.args = args});
  EXPECT_EQ(refused.status, "101");
  EXPECT_EQ(refused.err, "error: argument 100002 is not valid Unicode: \"\xEF\xBF\xBD\"\n");
}

}  // namespace
