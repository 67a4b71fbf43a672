// Terminal descriptions that are too big, inconsistent or broken, read from the
// directories the environment names. An unreadable or malformed one counts as absent;
// one that reads but cannot expand its color strings ends a colored run with an
// InvalidData I/O error. Files are built here byte by byte, so each fault is exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/options/options.hpp"
#include "harness/terminal/capability_names.hpp"
#include "harness/terminal/terminal.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;
namespace names = pell::harness::terminfo_names;

template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& table, std::string_view name) {
  // A name that is not in the table gives N, one past the last index, and no error, so callers
  // must spell names as the table does.
  return static_cast<std::size_t>(std::find(table.begin(), table.end(), name) - table.begin());
}

// The parts of a compiled description, written in the legacy (16-bit) or the 32-bit
// number format. Offsets of absent strings are -1.
struct Compiled {
  // Names are separated by '|'. The first one matches both TERM=fault and the file name f/fault
  // that the tests write; the last is the free-text description.
  std::string names = "fault|a terminal made by the fault tests";
  std::vector<std::int8_t> booleans;
  std::vector<std::int32_t> numbers;
  // The position is the capability's index in kStringNames, and the value is a byte offset from
  // the start of `table`.
  std::vector<std::int32_t> offsets;
  std::string table;
  // Changes the magic number and the width of `numbers` only; header fields and string offsets
  // stay 16 bits wide.
  bool wide_numbers = false;

  // Sets string capability `name` to `value`, appended to the table.
  Compiled& string(std::string_view name, std::string_view value) {
    const std::size_t index = index_of(names::kStringNames, name);
    // Grows just far enough to hold this entry. The gap is filled with -1, so capabilities that
    // were skipped over read as absent.
    if (offsets.size() <= index) offsets.resize(index + 1, -1);
    // The offset is the table size before the append, so this must come first. Setting a name
    // again leaves the old bytes in the table and points the entry at the new ones, which is how
    // the color-expansion test swaps setaf.
    offsets[index] = static_cast<std::int32_t>(table.size());
    table += value;
    table += '\0';
    return *this;
  }
  Compiled& number(std::string_view name, std::int32_t value) {
    const std::size_t index = index_of(names::kNumberNames, name);
    if (numbers.size() <= index) numbers.resize(index + 1, -1);
    numbers[index] = value;
    return *this;
  }

  // Lays out the file in its fixed order: a 12-byte header of six 16-bit fields, names, booleans,
  // padding, numbers, string offsets, string table. The counts come from the vectors as they are,
  // so a test can put a fault into one section while the others still line up.
  std::string bytes() const {
    std::string out;
    const auto put16 = [&out](std::int32_t value) {
      // Low byte first: 80 becomes 50 00 in hex, and -1 becomes FF FF.
      out += static_cast<char>(value & 0xFF);
      out += static_cast<char>((value >> 8) & 0xFF);
    };
    // Octal magic numbers: 0432 is 0x011A for 16-bit numbers, 01036 is 0x021E for 32-bit ones.
    put16(wide_numbers ? 01036 : 0432);
    // The size of the names section includes its closing NUL.
    put16(static_cast<std::int32_t>(names.size() + 1));
    put16(static_cast<std::int32_t>(booleans.size()));
    put16(static_cast<std::int32_t>(numbers.size()));
    put16(static_cast<std::int32_t>(offsets.size()));
    put16(static_cast<std::int32_t>(table.size()));
    out += names;
    out += '\0';
    for (const std::int8_t flag : booleans) out += static_cast<char>(flag);
    // Numbers must start at an even offset. For color_description() the header, names and booleans
    // take 12 + 41 + 2 = 55 bytes, so one NUL brings the numbers to offset 56.
    if (out.size() % 2 != 0) out += '\0';
    for (const std::int32_t value : numbers) {
      put16(value);
      // The high half follows the low half, so 0x7FFFFFFF is written as FF FF FF 7F.
      if (wide_numbers) put16(value >> 16);
    }
    for (const std::int32_t offset : offsets) put16(offset);
    return out + table;
  }
};

// A description with colors: eight of them, set by an ANSI setaf, reset by sgr0.
Compiled color_description() {
  Compiled compiled;
  compiled.booleans = {0, 1};
  compiled.number("cols", 80).number("colors", 8);
  // The order of these calls fixes the offsets: sgr0 at 0, setaf at 4, setab at 14, 24 bytes in
  // all. Tests below rely on sgr0 being first. In setaf, %p1 pushes the color number and %d prints
  // it, so color 2 gives ESC [32m.
  compiled.string("sgr0", "\x1b[m").string("setaf", "\x1b[3%p1%dm").string("setab", "\x1b[4%p1%dm");
  return compiled;
}

std::optional<pell::harness::TermInfo> parse(const std::string& bytes) {
  const std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  return pell::harness::parse_terminfo(copy);
}

TEST(TerminfoFaults, OversizedFilesAreAbsentAndNeverReadWhole) {
  test_support::TempDir dir;
  std::string padded = color_description().bytes();
  ASSERT_TRUE(parse(padded)) << "trailing bytes alone do not spoil a description";
  // One byte over 1 MiB. The parser itself still accepts these bytes, so when read_terminfo_file
  // refuses the file, the size is the only reason left.
  padded.resize((std::size_t{1} << 20) + 1, 'x');
  ASSERT_TRUE(parse(padded));
  // Descriptions are looked up in a subdirectory named after the first letter of the terminal
  // name, hence "f" for "fault".
  write_file(dir.path() / "f" / "fault", padded);
  EXPECT_FALSE(pell::harness::read_terminfo_file(dir.path() / "f" / "fault"));

  // Eight gibibytes of nothing: refused by its size, before any byte is read.
  const fs::path sparse = dir.path() / "s" / "sparse";
  write_file(sparse, color_description().bytes());
  // Extends the file without writing data. It still begins with a valid description, so again only
  // the size can be the cause of the refusal.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{8} << 30), 0);
  EXPECT_FALSE(pell::harness::read_terminfo_file(sparse));

  // Through the output choice: absent, so the console, or the built-in one under mintty.
  auto env = [&](bool mintty) {
    // `mintty` is captured by value because the returned lookup outlives the parameter; `dir`
    // lives until the end of the test, so a reference is enough.
    return [&dir, mintty](std::string_view name) -> std::optional<std::string> {
      if (name == "TERM") return "fault";
      if (name == "TERMINFO") return dir.path().string();
      if (name == "TERMINFO_DIRS") return "";
      if (name == "MSYSCON" && mintty) return "mintty.exe";
      return std::nullopt;
    };
  };
  EXPECT_TRUE(dynamic_cast<pell::harness::ConsoleTerminal*>(
      pell::harness::make_report_output(pell::harness::terminal_settings_from_env(env(false)),
                                        pell::harness::system_console(1), 1)
          .get()));
  const auto builtin = pell::harness::make_report_output(
      pell::harness::terminal_settings_from_env(env(true)), pell::harness::system_console(1), 1);
  const auto* described = dynamic_cast<pell::harness::DescribedTerminal*>(builtin.get());
  ASSERT_TRUE(described);
  // The name tells the built-in description from the file's own, whose first name is "fault".
  EXPECT_EQ(described->description().names, std::vector<std::string>{"cygwin"});
}

TEST(TerminfoFaults, SectionsLongerThanTheKnownNamesAreReadAndTheRestIgnored) {
  Compiled compiled = color_description();
  compiled.booleans.resize(300, 1);
  compiled.numbers.resize(200, 7);
  // Every other string, known or not, points at the first one in the table.
  std::replace(compiled.offsets.begin(), compiled.offsets.end(), -1, 0);
  // The added entries are 0 as well, a valid offset to sgr0, so the section's length is the only
  // unusual thing about it.
  compiled.offsets.resize(2000, 0);
  const auto info = parse(compiled.bytes());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->booleans.size(), names::kBooleanNames.size() - 1);
  EXPECT_EQ(info->number("colors"), 8);
  // resize() fills only the entries past the old end, so "colors" keeps its 8 while OTkn, beyond
  // that end, reads the filler 7.
  EXPECT_EQ(info->number("OTkn"), 7);
  EXPECT_EQ(info->strings.size(), names::kStringNames.size());
  EXPECT_EQ(*info->string("setaf"), "\x1b[3%p1%dm");
}

TEST(TerminfoFaults, InconsistentDescriptionsAreRefusedOrTakenAsTheyStand) {
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  Compiled shared = color_description();
  // Written straight into the slot, since string() would append fresh bytes. The slot exists
  // because bold comes before setaf in the name table.
  shared.offsets[index_of(names::kStringNames, "bold")] = 1;  // the tail of sgr0: "[m"
  Compiled at_last_nul = color_description();
  // The table has 24 bytes, so this is offset 23, the NUL that closes setab: the last valid
  // offset, and it reads as an empty string.
  at_last_nul.offsets[index_of(names::kStringNames, "bold")] =
      static_cast<std::int32_t>(at_last_nul.table.size() - 1);
  Compiled past_table = color_description();
  // Offset 24 in a table of 24 bytes, the first one outside it; together with the case above it
  // pins the boundary exactly.
  past_table.offsets[0] = static_cast<std::int32_t>(past_table.table.size());
  Compiled bad_number = color_description();
  // -1 marks an absent number and -2 a cancelled one, so -3 is the first value with no meaning.
  bad_number.numbers[0] = -3;
  Compiled no_names_nul = color_description();
  Compiled wide = color_description();
  wide.wide_numbers = true;
  wide.number("colors", 0x7FFFFFFF).number("pairs", -1);
  std::string wide_bytes = wide.bytes();
  std::string unterminated_names = no_names_nul.bytes();
  // 12 is the header size, so this is the byte just after the names. Overwriting it keeps the
  // file's length and all section positions, so only the terminator is missing.
  unterminated_names[12 + no_names_nul.names.size()] = 'x';  // the names lose their NUL
  const std::vector<Case> cases = {
      {"two strings share their bytes", shared.bytes(), true},
      {"a string is the table's last NUL", at_last_nul.bytes(), true},
      {"an offset just past the table", past_table.bytes(), false},
      {"a number below -2", bad_number.bytes(), false},
      {"the names section has no NUL", unterminated_names, true},
      {"32-bit numbers with the largest color count", wide_bytes, true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.bytes).has_value(), c.accepted) << c.what;

  EXPECT_EQ(*parse(shared.bytes())->string("bold"), "[m");
  EXPECT_EQ(*parse(at_last_nul.bytes())->string("bold"), "");
  const auto wide_info = parse(wide_bytes);
  EXPECT_EQ(wide_info->number("colors"), 0x7FFFFFFF);
  // A stored -1 comes back as no value at all, not as the number -1.
  EXPECT_FALSE(wide_info->number("pairs"));
  EXPECT_EQ(pell::harness::DescribedTerminal(*wide_info).color_count(), 0x7FFFFFFF);
}

TEST(TerminfoFaults, EveryTruncationOfA32BitNumberFileIsRefused) {
  Compiled wide = color_description();
  wide.wide_numbers = true;
  const std::string bytes = wide.bytes();
  // The whole file must parse first; otherwise the refusals below would say nothing about the
  // cuts.
  ASSERT_TRUE(parse(bytes));
  // Runs from the empty file to one that lacks only its final NUL, where the table is a single
  // byte shorter than the header says.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(parse(bytes.substr(0, length))) << "cut to " << length;
  }
}

// A passing run with --color always and TERM naming a description in TERMINFO.
class ColoredRun : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a test can run several descriptions in turn. One test
  // thread keeps the report in a fixed order, which the exact comparison of partial output needs.
  test_support::Finished run_with(const std::string& description) {
    write_file(dir_.path() / "f" / "fault", description);
    return test_support::run(
        {.args = {test_support::passing_suite_path(), "--color", "always", "--test-threads", "1"},
         .env = {"TERM=fault", "TERMINFO=" + dir_.path().string(), "TERMINFO_DIRS="}});
  }
  test_support::TempDir dir_;
};

TEST_F(ColoredRun, ADescriptionThatReadsIsUsed) {
  const test_support::Finished result = run_with(color_description().bytes());
  EXPECT_EQ(result.status, "0") << result.err;
  // Green is color 2, put into setaf as ESC [32m; the closing ESC [m is sgr0.
  EXPECT_NE(result.out.find("test adds_two_small_numbers ... \x1b[32mok\x1b[m\n"),
            std::string::npos)
      << result.out;
}

TEST_F(ColoredRun, AMalformedOrOversizedDescriptionLeavesTheReportPlain) {
  std::string oversized = color_description().bytes();
  oversized.resize((std::size_t{1} << 20) + 1, '\0');
  const std::string good = color_description().bytes();
  // Dropping the last byte leaves the table one byte shorter than its declared size, so the parser
  // refuses it; the other one is refused for its length.
  for (const std::string& bytes : {good.substr(0, good.size() - 1), oversized}) {
    const test_support::Finished result = run_with(bytes);
    EXPECT_EQ(result.status, "0") << result.err;
    EXPECT_NE(result.out.find("test adds_two_small_numbers ... ok\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  }
}

TEST_F(ColoredRun, AColorStringThatCannotExpandEndsTheRunWithInvalidData) {
  // Two ways to fail: %z is no operator, and the second string ends in a lone '%' with no operator
  // after it.
  for (const char* setaf : {"\x1b[3%p1%zm", "%p1%p1%p1%+%"}) {
    Compiled broken = color_description();
    // Only the expansion is broken. The offset still points at a terminated string, so the file
    // parses and the fault shows up when the first color is written.
    broken.string("setaf", setaf);
    const test_support::Finished result = run_with(broken.bytes());
    EXPECT_EQ(result.status, "101") << setaf;
    EXPECT_EQ(result.err,
              "error: io error when listing tests: Custom { kind: InvalidData, message: \"invalid "
              "data\" }\n");
    EXPECT_EQ(result.out, "\nrunning 16 tests\ntest adds_two_small_numbers ... ")
        << "nothing after the failed color";
  }
}

}  // namespace
