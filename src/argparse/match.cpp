// The matcher: reads an argument vector one command level at a time against the grammar
// as declared, converts and stores values, answers the generated help and version entries
// on the way, and suggests a close name for an unknown long option or subcommand.
#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pell/argparse/help.hpp"
#include "pell/argparse/inline_vector.hpp"
#include "pell/argparse/parser.hpp"
#include "pell/text/ascii.hpp"
#include "pell/text/utf8.hpp"

namespace pell::argparse {
namespace {

constexpr std::size_t kMaxDepth = 8;

// Jaro similarity: cheap, and good at the typos people make in command names.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  // Marks of matched characters: on the stack for words of usual length, since a failed
  // parse compares the word with every candidate.
  constexpr std::size_t kInline = 64;
  unsigned char a_inline[kInline] = {}, b_inline[kInline] = {};
  std::vector<unsigned char> a_heap, b_heap;
  if (a.size() > kInline) a_heap.resize(a.size());
  if (b.size() > kInline) b_heap.resize(b.size());
  unsigned char* a_hit = a.size() > kInline ? a_heap.data() : a_inline;
  unsigned char* b_hit = b.size() > kInline ? b_heap.data() : b_inline;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    if (lo >= b.size()) break;  // no later character of `a` has a partner in reach
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

// The closest candidate above the similarity threshold, or empty.
class Suggester {
 public:
  explicit Suggester(std::string_view word) : word_(word) {}
  void offer(std::string_view candidate) {
    // At most min(m, n) characters match, so the similarity is at most
    // (shorter/longer + 2) / 3, which passes 0.7 only when shorter/longer > 0.1.
    const std::size_t shorter = std::min(word_.size(), candidate.size());
    const std::size_t longer = std::max(word_.size(), candidate.size());
    if (shorter * 10 <= longer) return;
    const double score = jaro(word_, candidate);
    if (score > 0.7 && score > best_score_) {
      best_score_ = score;
      best_ = candidate;
    }
  }
  std::string_view best() const { return best_; }

 private:
  std::string_view word_;
  std::string_view best_;
  double best_score_ = 0.0;
};

// What a word is to the matcher: the one rule for telling options from values.
enum class WordKind : std::uint8_t {
  Plain,         // a value, a positional or a subcommand name
  Escape,        // "--": every later word of the command is plain
  LongOption,    // "--name" or "--name=value"
  ShortCluster,  // "-abc": one or more letters, perhaps with a value
};

WordKind classify(std::string_view word) {
  if (word == "--") return WordKind::Escape;
  if (word.size() > 2 && word.starts_with("--")) return WordKind::LongOption;
  if (word.size() > 1 && word.front() == '-') return WordKind::ShortCluster;
  return WordKind::Plain;
}

// The first positional at or after `from`, or the number of arguments when none is.
std::size_t positional_from(std::span<const ArgumentSpec> arguments, std::size_t from) {
  while (from < arguments.size() && !arguments[from].is_positional()) ++from;
  return from;
}

class Matcher {
 public:
  Matcher(const CommandSpec& root, std::span<const std::string_view> args)
      : args_(args), pos_(args.empty() ? 0 : 1), bin_name_(program_name(root, args)) {
    chain_.push_back(&root);
  }

  MatchOutcome run() {
    ParseResults top(*chain_.back());
    ParseResults* results = &top;
    for (;;) {
      const CommandSpec* chosen = nullptr;
      if (auto error = match_level(*results, chosen)) return std::move(*error);
      if (chosen == nullptr) return top;
      if (chain_.size() == kMaxDepth) grammar_defect("commands are nested too deeply");
      results = &results->set_subcommand(chosen->name(), ParseResults(*chosen));
      chain_.push_back(chosen);
    }
  }

 private:
  static std::string_view program_name(const CommandSpec& root,
                                       std::span<const std::string_view> args) {
    if (args.empty()) return root.name();
    std::string_view path = args[0];
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || !utf8::is_valid(last)) return root.name();
    return last;
  }

  const CommandSpec& command() const { return *chain_.back(); }
  // The place of `arg` among the current command's arguments, which is its results slot.
  std::size_t index_of(const ArgumentSpec& arg) const {
    return static_cast<std::size_t>(&arg - command().arguments().data());
  }

  ParseError error(ParseErrorKind kind, std::string message) const {
    ParseError e(kind, std::move(message));
    e.bind_usage(render_usage(CommandChain(chain_.begin(), chain_.size()), bin_name_));
    return e;
  }

  ParseError help(ParseErrorKind kind = ParseErrorKind::HelpRequested) const {
    return ParseError(kind, render_help(CommandChain(chain_.begin(), chain_.size()), bin_name_));
  }

  // Matches the words of the current command until its end or a subcommand.
  std::optional<ParseError> match_level(ParseResults& results, const CommandSpec*& chosen) {
    const CommandSpec& cmd = command();
    if (pos_ == args_.size() && cmd.is_help_when_no_arguments()) {
      return help(ParseErrorKind::HelpOnMissingArguments);
    }
    const std::span<const ArgumentSpec> arguments = cmd.arguments();
    if (arguments.size() > kMaxArguments) grammar_defect("a command declares too many arguments");
    given_ = 0;
    // The positional that takes the next plain word, as an index into `arguments`
    // (its size once none is left), and how many positionals were passed already.
    std::size_t next_positional = positional_from(arguments, 0);
    const bool has_positionals = next_positional < arguments.size();
    std::size_t positionals_passed = 0;
    bool escaped = false;
    const ArgumentSpec* trailing = nullptr;
    while (pos_ < args_.size()) {
      const std::string_view word = args_[pos_++];
      if (trailing != nullptr) {
        if (auto e = store(results, *trailing, word)) return e;
        continue;
      }
      if (!escaped) {
        const WordKind kind = classify(word);
        if (kind == WordKind::Escape) {
          escaped = true;
          continue;
        }
        if (kind == WordKind::LongOption) {
          if (auto e = long_option(results, word)) return e;
          continue;
        }
        if (kind == WordKind::ShortCluster) {
          if (auto e = short_cluster(results, word)) return e;
          continue;
        }
        if (positionals_passed == 0 && !cmd.subcommands().empty()) {
          if (const CommandSpec* sub = cmd.find_subcommand(word)) {
            chosen = sub;
            break;
          }
          if (word == "help") return help_subcommand();
          if (!has_positionals) return unrecognized(word);
        }
      }
      if (next_positional >= arguments.size()) {
        return error(ParseErrorKind::UnknownArgument, messages::unknown_argument(word, {}));
      }
      const ArgumentSpec& arg = arguments[next_positional];
      if (auto e = store(results, arg, word)) return e;
      given_ |= 1u << next_positional;
      if (arg.trailing_var_arg) {
        trailing = &arg;
        // Every word that is left is its value.
        results.reserve_values_at(next_positional, args_.size() - pos_);
      } else if (arg.action != Action::Append) {
        next_positional = positional_from(arguments, next_positional + 1);
        ++positionals_passed;
      }
    }
    if (chosen == nullptr && cmd.is_subcommand_required() && !cmd.subcommands().empty()) {
      return error(ParseErrorKind::SubcommandMissing, missing_subcommand_message());
    }
    return finish_level(results);
  }

  std::optional<ParseError> long_option(ParseResults& results, std::string_view word) {
    const CommandSpec& cmd = command();
    std::string_view name = word.substr(2);
    std::optional<std::string_view> attached;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const ArgumentSpec* arg = nullptr;
    for (const ArgumentSpec& candidate : cmd.arguments()) {
      if (!candidate.long_name.empty() && candidate.long_name == name) {
        arg = &candidate;
        break;
      }
    }
    if (arg == nullptr) {
      if (name == "help") return attached ? unexpected(*attached, "--help") : help();
      if (name == "version" && cmd.version()) {
        return attached ? unexpected(*attached, "--version") : version();
      }
      Suggester suggester(name);
      for (const ArgumentSpec& candidate : cmd.arguments()) {
        if (!candidate.long_name.empty()) suggester.offer(candidate.long_name);
      }
      suggester.offer("help");
      if (cmd.version()) suggester.offer("version");
      std::string tip =
          suggester.best().empty() ? std::string() : "--" + std::string(suggester.best());
      return error(ParseErrorKind::UnknownArgument,
                   messages::unknown_argument("--" + std::string(name), tip));
    }
    return occurrence(results, *arg, attached);
  }

  std::optional<ParseError> short_cluster(ParseResults& results, std::string_view word) {
    const CommandSpec& cmd = command();
    for (std::size_t i = 1; i < word.size(); ++i) {
      const char letter = word[i];
      const ArgumentSpec* arg = nullptr;
      for (const ArgumentSpec& candidate : cmd.arguments()) {
        if (candidate.short_name == letter) {
          arg = &candidate;
          break;
        }
      }
      if (arg == nullptr) {
        if (letter == 'h') return help();
        if (letter == 'V' && cmd.version()) return version();
        return error(ParseErrorKind::UnknownArgument,
                     messages::unknown_argument(std::string{'-', letter}, {}));
      }
      if (!arg->takes_value()) {
        if (auto e = occurrence(results, *arg, std::nullopt)) return e;
        continue;
      }
      // A value-taking letter ends the cluster: the rest, or the next word, is its value.
      std::string_view rest = word.substr(i + 1);
      if (rest.starts_with('=')) rest.remove_prefix(1);
      return occurrence(results, *arg,
                        rest.empty() && i + 1 == word.size()
                            ? std::nullopt
                            : std::optional<std::string_view>(rest));
    }
    return std::nullopt;
  }

  // One occurrence of an option, with its attached value if any.
  std::optional<ParseError> occurrence(ParseResults& results, const ArgumentSpec& arg,
                                       std::optional<std::string_view> attached) {
    const std::size_t index = index_of(arg);
    if (arg.action != Action::Append && (given_ & (1u << index)) != 0) {
      return error(ParseErrorKind::ArgumentRepeated,
                   messages::argument_repeated(display_argument(arg)));
    }
    given_ |= 1u << index;
    if (!arg.takes_value()) {
      if (attached) return unexpected(*attached, display_argument(arg));
      results.emplace_value_at<bool>(index, true);
      return std::nullopt;
    }
    if (!attached) {
      // A following word that looks like an option is not taken as a value.
      if (pos_ < args_.size() && classify(args_[pos_]) == WordKind::Plain) {
        attached = args_[pos_++];
      } else {
        return error(ParseErrorKind::ValueMissing, messages::value_missing(display_argument(arg)));
      }
    }
    return store(results, arg, *attached);
  }

  // Converts `word` to the argument's kind and stores it.
  std::optional<ParseError> store(ParseResults& results, const ArgumentSpec& arg,
                                  std::string_view word) {
    const std::size_t index = index_of(arg);
    switch (arg.kind) {
      case ValueKind::String:
        if (!utf8::is_valid(word)) {
          return error(ParseErrorKind::InvalidUtf8, messages::invalid_utf8(display_argument(arg)));
        }
        results.emplace_value_at<std::string>(index, word);
        return std::nullopt;
      case ValueKind::Boolean:
        if (word != "true" && word != "false") {
          return error(ParseErrorKind::InvalidValue,
                       messages::invalid_boolean(word, display_argument(arg)));
        }
        results.emplace_value_at<bool>(index, word == "true");
        return std::nullopt;
      case ValueKind::U64:
      case ValueKind::U32: {
        const bool wide = arg.kind == ValueKind::U64;
        const auto number = ascii::parse_unsigned(word, wide ? UINT64_MAX : UINT32_MAX);
        if (const auto* e = std::get_if<ascii::NumberError>(&number)) {
          return error(ParseErrorKind::InvalidValue,
                       messages::invalid_number(word, display_argument(arg), *e));
        }
        const std::uint64_t read = std::get<std::uint64_t>(number);
        if (wide)
          results.emplace_value_at<std::uint64_t>(index, read);
        else
          results.emplace_value_at<std::uint32_t>(index, static_cast<std::uint32_t>(read));
        return std::nullopt;
      }
      case ValueKind::Path:
#ifdef _WIN32
        if (!utf8::is_valid(word)) {
          return error(ParseErrorKind::InvalidUtf8, messages::invalid_utf8(display_argument(arg)));
        }
        results.emplace_value_at<std::filesystem::path>(index,
                                                        std::u8string(word.begin(), word.end()));
#else
        results.emplace_value_at<std::filesystem::path>(index, word);
#endif
        return std::nullopt;
    }
    return std::nullopt;
  }

  // End of a command's words: required arguments, then defaults and absent flags.
  std::optional<ParseError> finish_level(ParseResults& results) {
    const CommandSpec& cmd = command();
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < cmd.arguments().size(); ++i) {
      const ArgumentSpec& arg = cmd.arguments()[i];
      if (arg.required && (given_ & (1u << i)) == 0) missing.push_back(display_argument(arg));
    }
    if (!missing.empty()) {
      return error(ParseErrorKind::RequiredArgumentMissing,
                   messages::required_arguments_missing(missing));
    }
    for (std::size_t i = 0; i < cmd.arguments().size(); ++i) {
      const ArgumentSpec& arg = cmd.arguments()[i];
      if ((given_ & (1u << i)) != 0) continue;
      if (arg.default_value) {
        if (auto e = store(results, arg, *arg.default_value)) return e;
      } else if (arg.action == Action::SetTrue) {
        results.emplace_value_at<bool>(i, false);
      }
    }
    return std::nullopt;
  }

  // The generated `help` subcommand: the help of the command its words name.
  std::optional<ParseError> help_subcommand() {
    while (pos_ < args_.size()) {
      const std::string_view word = args_[pos_++];
      const CommandSpec* sub = command().find_subcommand(word);
      if (sub == nullptr) return unrecognized(word);
      if (chain_.size() == kMaxDepth) grammar_defect("commands are nested too deeply");
      chain_.push_back(sub);
    }
    return help();
  }

  ParseError unrecognized(std::string_view word) const {
    Suggester suggester(word);
    for (const CommandSpec& sub : command().subcommands()) {
      if (sub.is_hidden()) continue;
      suggester.offer(sub.name());
      for (const Alias& alias : sub.aliases()) {
        if (alias.visible) suggester.offer(alias.name);
      }
    }
    return error(ParseErrorKind::SubcommandUnrecognized,
                 messages::unrecognized_subcommand(word, suggester.best()));
  }

  ParseError unexpected(std::string_view value, std::string_view display) const {
    return error(ParseErrorKind::UnexpectedValue, messages::unexpected_value(value, display));
  }

  ParseError version() const {
    return ParseError(ParseErrorKind::VersionRequested, render_version(*chain_.front()));
  }

  std::string missing_subcommand_message() const {
    InlineVector<std::string_view, kMaxDepth> path;
    path.push_back(bin_name_);
    for (std::size_t i = 1; i < chain_.size(); ++i) path.push_back(chain_[i]->name());
    std::vector<std::string_view> visible;
    for (const CommandSpec& sub : command().subcommands()) {
      if (!sub.is_hidden()) visible.push_back(sub.name());
    }
    return messages::subcommand_missing(
        std::span<const std::string_view>(path.begin(), path.size()), visible);
  }

  std::span<const std::string_view> args_;
  std::size_t pos_;
  std::string_view bin_name_;
  InlineVector<const CommandSpec*, kMaxDepth> chain_;
  std::uint32_t given_ = 0;  // bit i: argument i of the current command was given
};

static_assert(kMaxArguments <= 32, "the given-set of a level is a 32-bit mask");

}  // namespace

MatchOutcome match(const CommandLineGrammar& grammar, std::span<const std::string_view> args) {
  return Matcher(grammar, args).run();
}

}  // namespace pell::argparse
