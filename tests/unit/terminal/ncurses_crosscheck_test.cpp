// Our reader and expander against the ncurses tools: every description installed on
// this machine must read as infocmp reads it, and the color, cursor and attribute
// strings must expand to the bytes tput prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/terminal/terminal.hpp"
#include "terminal_fixtures.hpp"
#ifndef _WIN32
#include "tests/support/child_process.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using terminal_test::visible;

// Keeps the database apart from the file because the tools look up a name within a directory,
// while our reader opens the file itself.
struct Entry {
  fs::path database;  // the directory holding the first-letter subdirectories
  std::string name;
  fs::path file;
};

// Every compiled description on the machine, once per file (aliases are links).
std::vector<Entry> installed_descriptions() {
  std::vector<Entry> entries;
  // Holds resolved paths, so a file reached through two roots, as when one directory links to the
  // other, is taken once.
  std::set<fs::path> seen;
  for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::error_code error;
    // A root that does not exist on this machine is passed over; systems differ in where they keep
    // descriptions.
    if (!fs::is_directory(root, error)) continue;
    for (const auto& sub : fs::directory_iterator(root, error)) {
      if (!sub.is_directory()) continue;
      for (const auto& file : fs::directory_iterator(sub.path(), error)) {
        // A symbolic link is another name for a file that is met under its own name.
        if (file.is_symlink() || !file.is_regular_file()) continue;
        auto canonical = fs::canonical(file.path(), error);
        // `insert` reports false for a path already present. A path that cannot be resolved is
        // left out as well.
        if (error || !seen.insert(canonical).second) continue;
        const std::string name = file.path().filename().string();
        if (name.find('\'') != std::string::npos) continue;  // cannot be quoted for the shell
        entries.push_back({root, name, file.path()});
      }
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Returns the standard output of a shell command. Callers notice a failed command only by its
// missing or different output, and they quote what they put into it.
std::string run(const std::string& command) {
#ifdef _WIN32
  (void)command;
  return {};
#else
  return test_support::run_shell(command).out;
#endif
}

// The bytes of a string value as infocmp escapes it.
std::string unescape(std::string_view text) {
  std::string out;
  // True when the previous character was a percent sign that starts an operator. In "%%^" the
  // second percent sign completes the first, so the flag is off again and the caret introduces a
  // control character.
  bool after_percent = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "%^" is the exclusive-or operator, not a control character.
    const bool operator_follows = after_percent;
    after_percent = c == '%' && !operator_follows;
    if (c == '^' && !operator_follows && i + 1 < text.size()) {
      const char next = text[++i];
      // A control character keeps the low five bits: ^[ is 0x5b & 0x1f, or 0x1b. The form ^? is
      // the exception and means 0x7f.
      out.push_back(next == '?' ? '\x7f' : static_cast<char>(next & 0x1f));
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      switch (next) {
        case 'E':
        case 'e':
          out.push_back('\x1b');
          break;
        case 'n':
        case 'l':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 's':
          out.push_back(' ');
          break;
        default:
          if (next >= '0' && next <= '7') {
            int value = next - '0';
            int digits = 1;
            // Takes at most three octal digits, so "\0331" is byte 27 followed by the character 1.
            while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
              value = value * 8 + (text[++i] - '0');
              ++digits;
            }
            // A lone \0 stands for byte 0200, the terminfo convention for a null, since a zero
            // byte would end the string. Other values are kept as written.
            out.push_back(static_cast<char>(digits == 1 && value == 0 ? 0200 : value));
          } else {
            out.push_back(next);  // \^ \\ \, \: stand for themselves
          }
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// infocmp -1 output as a description.
pell::harness::TermInfo parse_infocmp(const std::string& output) {
  pell::harness::TermInfo info;
  std::istringstream lines(output);
  std::string line;
  bool names_seen = false;
  while (std::getline(lines, line)) {
    // infocmp starts its output with a comment line, which must not be taken for the line of
    // names.
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == ',') line.pop_back();
    // The first line that is left holds the names separated by bars, the last usually a
    // description. Later lines hold one capability each because of -1.
    if (!names_seen) {
      names_seen = true;
      std::size_t start = 0;
      while (true) {
        auto bar = line.find('|', start);
        // For "a|b" the first pass takes "a" and moves to index 2; the second finds no bar, takes
        // the rest and stops.
        info.names.push_back(line.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      continue;
    }
    const std::string cap = line.substr(line.find_first_not_of('\t'));
    // Only the first mark decides the type, as a string value may contain any of these characters
    // itself. A capability marked with "@" is cancelled and matches no branch below, so it is not
    // recorded.
    const auto mark = cap.find_first_of("=#@");
    if (mark == std::string::npos) {
      info.booleans.emplace(cap, true);
    } else if (cap[mark] == '=') {
      info.strings.emplace(cap.substr(0, mark), unescape(std::string_view(cap).substr(mark + 1)));
    } else if (cap[mark] == '#') {
      // Base 0 accepts decimal and hexadecimal alike, so 256 and 0x100 give the same number.
      info.numbers.emplace(cap.substr(0, mark),
                           static_cast<std::int32_t>(std::stoll(cap.substr(mark + 1), nullptr, 0)));
    }
  }
  return info;
}

// infocmp prints the character pairs of "acsc" sorted.
void sort_acsc(pell::harness::TermInfo& info) {
  auto found = info.strings.find("acsc");
  // A string of odd length cannot be split into pairs and is left as it is.
  if (found == info.strings.end() || found->second.size() % 2 != 0) return;
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < found->second.size(); i += 2)
    pairs.push_back(found->second.substr(i, 2));
  // Compares only the first character of each pair, as unsigned, so that bytes from 0x80 up sort
  // after ASCII whether or not char is signed.
  std::sort(pairs.begin(), pairs.end(), [](const std::string& a, const std::string& b) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  });
  found->second.clear();
  for (const auto& pair : pairs) found->second += pair;
}

// Our reading as infocmp prints it: without the termcap-only capabilities, and with
// "acsc" sorted.
pell::harness::TermInfo printable(pell::harness::TermInfo info) {
  // `rfind` at position 0 tests for a prefix. `info` is a copy, so the caller keeps the full
  // description.
  auto termcap_only = [](const auto& item) { return item.first.rfind("OT", 0) == 0; };
  std::erase_if(info.booleans, termcap_only);
  std::erase_if(info.numbers, termcap_only);
  std::erase_if(info.strings, termcap_only);
  sort_acsc(info);
  return info;
}

// Runs `work` on every entry, on two threads: the tools dominate the run time.
template <typename Work>
void for_each_entry(const std::vector<Entry>& entries, Work work) {
  // One thread takes the even positions and the other the odd ones, so each entry is handled once
  // without a shared counter. `work` runs on both at the same time and must lock whatever it
  // shares.
  std::vector<std::thread> workers;
  for (std::size_t part = 0; part < 2; ++part) {
    // `part` is copied because the loop changes it while the thread runs. The references stay
    // valid because the threads are joined before the function returns.
    workers.emplace_back([&, part] {
      for (std::size_t i = part; i < entries.size(); i += 2) work(entries[i]);
    });
  }
  // After this the callers can read counters and lists without a lock.
  for (auto& worker : workers) worker.join();
}

// Shares the list of descriptions and the count of disagreements between the two comparisons. The
// mutex guards the count and also the totals that each test keeps for itself.
class NcursesCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!terminal_test::have_ncurses_tools())
      GTEST_SKIP() << "the ncurses tools are not available here";
    entries_ = installed_descriptions();
  }

  // Records a disagreement; only the first few are printed in full.
  void disagree(const std::string& message) {
    std::lock_guard lock(mutex_);
    // Every disagreement is counted, including those past the twentieth that are not printed, so
    // the final check sees them all.
    if (++disagreements_ <= 20) ADD_FAILURE() << message;
  }

  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::size_t disagreements_ = 0;
};

TEST_F(NcursesCrossCheck, EveryInstalledDescriptionReadsAsInfocmpReadsIt) {
  // With nothing installed the comparison would pass without having read anything.
  ASSERT_FALSE(entries_.empty()) << "no compiled descriptions installed";
  std::size_t with_colors = 0;
  for_each_entry(entries_, [&](const Entry& entry) {
    const auto ours = pell::harness::read_terminfo_file(entry.file);
    // Ends the work on this entry only; the thread goes on to the next one.
    if (!ours) return disagree(entry.file.string() + ": our reader refused it");
    // -A points infocmp at the database the file came from, so a description of the same name
    // elsewhere is not compared by mistake.
    auto theirs = parse_infocmp(
        run("infocmp -1 -A '" + entry.database.string() + "' '" + entry.name + "' 2>/dev/null"));
    if (theirs.names.empty()) return disagree(entry.file.string() + ": infocmp printed nothing");
    sort_acsc(theirs);
    const auto mine = printable(*ours);
    if (mine.names != theirs.names) disagree(entry.name + ": names differ");
    if (mine.booleans != theirs.booleans) disagree(entry.name + ": booleans differ");
    if (mine.numbers != theirs.numbers) disagree(entry.name + ": numbers differ");
    // This loop finds strings that we lack or read differently. Strings that only we have do not
    // turn up in it; the size comparison after it catches those.
    for (const auto& [cap, value] : theirs.strings) {
      const std::string* our_value = mine.string(cap);
      if (our_value == nullptr) {
        disagree(entry.name + ": we lack " + cap);
      } else if (*our_value != value) {
        disagree(entry.name + ": " + cap + " is " + visible(*our_value) + ", infocmp says " +
                 visible(value));
      }
    }
    if (mine.strings.size() != theirs.strings.size())
      disagree(entry.name + ": string capability count differs");
    if (ours->number("colors") && ours->string("setaf")) {
      // Taken only after the last call to `disagree`, which locks the same mutex; holding it
      // across such a call would deadlock.
      std::lock_guard lock(mutex_);
      ++with_colors;
    }
  });
  std::cout << "[ crosscheck ] " << entries_.size() << " descriptions read, " << with_colors
            << " with colors, " << disagreements_ << " disagreements\n";
  EXPECT_EQ(disagreements_, 0u);
}

// Expands a fixed set of requests with our code and with one tput process, then compares the
// joined output. Only when they differ is each request run alone to name the one at fault.
TEST_F(NcursesCrossCheck, ExpansionsMatchTput) {
  std::vector<std::string> sampled;
  for_each_entry(entries_, [&](const Entry& entry) {
    const auto info = pell::harness::read_terminfo_file(entry.file);
    if (!info || info->string("setaf") == nullptr || info->string("setab") == nullptr) return;
    // The same requests in the same order, so static variables evolve alike.
    // tput passes parameters only to strings that use them (and prints sgr0 and op
    // unexpanded); it also reads only a few parameters per line of -S, so "sgr 1"
    // stands for "sgr 1 0 0 0 0 0 0 0 0".
    auto uses_parameters = [&](const char* cap) {
      const std::string* value = info->string(cap);
      return value != nullptr && value->find("%p") != std::string::npos;
    };
    std::vector<std::pair<std::string, std::vector<pell::harness::TermParam>>> requests;
    for (const char* cap : {"setaf", "setab"}) {
      if (!uses_parameters(cap)) continue;
      // Sixteen colors for each of the two strings, so a description that branches for colors 8 to
      // 15 has both sides tested.
      for (int color = 0; color < 16; ++color) requests.push_back({cap, {color}});
    }
    if (uses_parameters("cup")) requests.push_back({"cup", {5, 10}});
    if (uses_parameters("sgr")) requests.push_back({"sgr", {1}});
    // Nothing here takes parameters, so there is nothing to expand and the entry is not counted as
    // sampled.
    if (requests.empty()) return;

    std::string script;
    std::string ours;
    // One set of variables serves all requests of the entry, just as a single tput process handles
    // the whole script.
    pell::harness::TermVariables variables;
    std::vector<std::string> pieces;
    for (const auto& [cap, params] : requests) {
      script += cap;
      for (const auto& param : params)
        script += " " + std::to_string(std::get<std::int32_t>(param));
      script += "\n";
      auto expansion = pell::harness::expand_parameterized(*info->string(cap), params, variables);
      // Padding marks are timing instructions, not bytes to compare. An expansion that failed
      // becomes an error text, which then shows up in the reported difference.
      pieces.push_back(expansion.text ? pell::harness::strip_padding(*expansion.text)
                                      : "<error " + expansion.error + ">");
      ours += pieces.back();
    }
    // TERMINFO makes tput read the same database as our reader, and -T chooses the entry in place
    // of the TERM of the caller.
    const std::string prefix =
        "TERMINFO='" + entry.database.string() + "' tput -T '" + entry.name + "'";
    // The quoted END keeps the shell from expanding anything in the script.
    const std::string theirs = run(prefix + " -S 2>/dev/null <<'END'\n" + script + "END\n");
    if (ours != theirs) {
      // Find the request that differs.
      std::string first_difference;
      for (std::size_t i = 0; i < requests.size() && first_difference.empty(); ++i) {
        std::string single = requests[i].first;
        for (const auto& param : requests[i].second)
          single += " " + std::to_string(std::get<std::int32_t>(param));
        // A new process starts with fresh static variables, so a difference that depends on
        // earlier requests may not appear here. The report then says only that the outputs differ.
        const std::string alone = run(prefix + " " + single + " 2>/dev/null");
        if (alone != pieces[i])
          first_difference = single + ": ours " + visible(pieces[i]) + ", tput " + visible(alone);
      }
      disagree(entry.name + ": " +
               (first_difference.empty() ? "outputs differ" : first_difference));
    }
    std::lock_guard lock(mutex_);
    // A terminal counts as compared even if it disagreed. The lock comes after the tools have run,
    // so the two threads do not wait for each other's processes.
    sampled.push_back(entry.name);
  });
  // The threads add names in an order that varies between runs; sorting keeps the printed list
  // stable.
  std::sort(sampled.begin(), sampled.end());
  std::cout << "[ crosscheck ] " << sampled.size() << " terminals compared with tput:";
  for (const auto& name : sampled) std::cout << ' ' << name;
  std::cout << "\n";
  // Entries without both color strings are passed over silently, so a minimum makes sure that
  // enough terminals were really compared.
  EXPECT_GE(sampled.size(), 50u)
      << "too few descriptions with colors installed (Debian: ncurses-term)";
  EXPECT_EQ(disagreements_, 0u);
}

}  // namespace
