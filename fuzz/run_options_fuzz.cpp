// parse_run_options and the thread-count setting on arbitrary argument vectors and
// environment values. The input is the environment block, a NUL byte, then the words:
// the block holds "NAME=value" entries separated by newlines, and a value that is not
// UTF-8 counts as unset, as the process environment is read. Every vector yields
// options, the help text or a refusal (a bad setting stops the program), refusals are
// UTF-8, and what the options say holds together.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "harness/options/options.hpp"
#include "pell/text/utf8.hpp"

namespace {

using pell::harness::OptionsError;
using pell::harness::OptionsResult;
using pell::harness::RunOptions;

std::map<std::string, std::string, std::less<>> environment_block(std::string_view block) {
  std::map<std::string, std::string, std::less<>> vars;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view entry = block.substr(0, end);
    if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
      std::string name(entry.substr(0, equals));
      // Short names stand for the harness's variables, so the fuzzer need not spell them.
      if (name == "B") name = pell::harness::env_var::kBootstrap;
      if (name == "C") name = pell::harness::env_var::kNoCapture;
      if (name == "S") name = pell::harness::env_var::kShuffle;
      if (name == "R") name = pell::harness::env_var::kShuffleSeed;
      if (name == "T") name = pell::harness::env_var::kThreads;
      if (name == "U") name = pell::harness::env_var::kTimeUnit;
      if (name == "I") name = pell::harness::env_var::kTimeIntegration;
      if (name == "D") name = pell::harness::env_var::kTimeDoc;
      vars.insert_or_assign(std::move(name), std::string(entry.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return vars;
}

void check_options(const RunOptions& options, std::size_t word_count) {
  fuzz::require(!options.test_threads || *options.test_threads > 0, "a thread count is at least 1");
  fuzz::require(options.run_tests || options.run_benchmarks, "a run runs tests or benchmarks");
  fuzz::require(options.filters.size() + options.skip.size() < word_count,
                "every filter came from a word");
  if (options.time_limits) {
    for (const auto* threshold : {&options.time_limits->unit, &options.time_limits->integration,
                                  &options.time_limits->doc, &options.time_limits->unknown}) {
      fuzz::require(threshold->warn <= threshold->critical,
                    "a warn time is at most its critical time");
      fuzz::require(threshold->warn.count() >= 0, "times are not negative");
    }
  }
}

// Parses once; the refusal or stop text, or the help text, or "" for options.
std::string parse_once(std::span<const std::string> args, const pell::harness::EnvLookup& env) {
  std::ostringstream out;
  try {
    const OptionsResult result = pell::harness::parse_run_options(args, env, out);
    if (const auto* error = std::get_if<OptionsError>(&result)) {
      fuzz::require(!error->text.empty(), "a refusal says why");
      fuzz::require(pell::utf8::is_valid(error->text), "a refusal is UTF-8", error->text);
      return "error: " + error->text;
    }
    if (std::holds_alternative<pell::harness::HelpShown>(result)) {
      fuzz::require(out.str() == pell::harness::help_text(args), "help shows the help text");
      return out.str();
    }
    check_options(std::get<RunOptions>(result), args.size());
    // Selection must cope with whatever filters the options hold.
    static constexpr pell::harness::TestCase registry_cases[] = {{{"alpha"}, nullptr, nullptr},
                                                                 {{"alpha_beta"}, nullptr, nullptr},
                                                                 {{"gamma"}, nullptr, nullptr}};
    static constexpr const pell::harness::TestCase* registry[] = {
        &registry_cases[0], &registry_cases[1], &registry_cases[2]};
    const auto selected = pell::harness::select_tests(std::get<RunOptions>(result), registry);
    fuzz::require(selected.size() <= std::size(registry), "selection never adds cases");
  } catch (const pell::harness::ProgramStop& stop) {
    fuzz::require(!stop.message.empty(), "a stop says why");
    fuzz::require(pell::utf8::is_valid(stop.message), "a stop message is UTF-8", stop.message);
    return "stop: " + stop.message;
  }
  try {
    const auto threads = pell::harness::or_stop(pell::harness::thread_count_from_env(env));
    fuzz::require(!threads || *threads > 0, "a thread count from the environment is at least 1");
  } catch (const pell::harness::ProgramStop& stop) {
    fuzz::require(pell::utf8::is_valid(stop.message), "a stop message is UTF-8", stop.message);
    return "thread stop: " + stop.message;
  }
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const auto vars = environment_block(input.substr(0, split));
  std::vector<std::string> args{"fuzzed"};
  if (split != std::string_view::npos) {
    for (std::string& word : fuzz::split_words(input.substr(split + 1)))
      args.push_back(std::move(word));
  }
  const pell::harness::EnvLookup env =
      [&vars](std::string_view name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end() || !pell::utf8::is_valid(found->second)) return std::nullopt;
    return found->second;
  };
  const std::string first = parse_once(args, env);
  fuzz::require(first == parse_once(args, env), "two parses of one vector agree", first);
  return 0;
}
