// Reading compiled descriptions made by the real tic, refusing damaged ones, and
// finding a description where the environment says.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "harness/terminal/capability_names.hpp"
#include "harness/terminal/terminal.hpp"
#include "terminal_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using terminal_test::compile_description;
using terminal_test::fake_terminal;
using terminal_test::visible;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The backslashes are doubled so that tic, not the C++ compiler, expands \E and \017. The last
// names field is the long description, `rmul@` cancels a capability, and sgr0 carries a control
// byte and a padding mark. The numbers are small enough for the 16-bit format, which the damage
// test relies on when it computes offsets.
constexpr const char* kFixture =
    "fixt|fixture-alias|Fixture terminal for tests,\n"
    "\tam, xenl, bce,\n"
    "\tcols#80, lines#24, colors#8, pairs#64,\n"
    "\tbel=^G, cup=\\E[%i%p1%d;%p2%dH, op=\\E[39;49m,\n"
    "\tsetaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m\\017$<2>,\n"
    "\tsmul=\\E[4m, rmul@,\n";

std::vector<unsigned char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Skipping in SetUp keeps the test body from running, so no test here has to cope with a missing
// tic.
class CompiledDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!terminal_test::have_ncurses_tools()) GTEST_SKIP() << "tic is not available here";
  }

  // Compiles `source` and returns the bytes of the file tic wrote for `name`.
  std::string compile(const std::string& source, const std::string& name) {
    // This check is non-fatal because the function returns a value, so a failed compile still goes
    // on to the read.
    EXPECT_TRUE(compile_description(dir_.path(), source)) << source;
    // tic files an entry under the first character of its name, so "fixt" is read from f/fixt.
    return read_file(dir_.path() / name.substr(0, 1) / name);
  }

  // GoogleTest builds a new fixture object for each test, so descriptions compiled by one test are
  // not seen by another.
  TempDir dir_;
};

TEST_F(CompiledDescription, ReadsNamesAndEveryKindOfCapability) {
  const std::string file = compile(kFixture, "fixt");
  // The magic number is stored low byte first: 1a 01 is 0x011a, the format with two-byte numbers.
  ASSERT_EQ(file.substr(0, 2), std::string("\x1a\x01", 2)) << "expected the legacy format";
  auto info = pell::harness::parse_terminfo(bytes_of(file));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->names,
            (std::vector<std::string>{"fixt", "fixture-alias", "Fixture terminal for tests"}));
  EXPECT_TRUE(info->flag("am"));
  EXPECT_TRUE(info->flag("bce"));
  // A flag that the source never mentions reads as false, while a missing number or string below
  // yields an empty result or a null pointer.
  EXPECT_FALSE(info->flag("bw"));
  EXPECT_EQ(info->number("cols"), 80);
  EXPECT_EQ(info->number("colors"), 8);
  EXPECT_EQ(info->number("pairs"), 64);
  EXPECT_FALSE(info->number("it"));
  // string() returns a pointer that is null for an absent capability, so this must stop the test
  // before the dereference that follows.
  ASSERT_TRUE(info->string("setaf"));
  EXPECT_EQ(*info->string("setaf"), "\x1b[3%p1%dm");
  // \E and \017 arrive as single bytes, but the padding mark $<2> stays in the string as text.
  EXPECT_EQ(*info->string("sgr0"), "\x1b[m\x0f$<2>");
  EXPECT_EQ(*info->string("bel"), "\x07");
  EXPECT_EQ(*info->string("cup"), "\x1b[%i%p1%d;%p2%dH");
  EXPECT_EQ(info->string("rmul"), nullptr) << "a cancelled capability is absent";
  EXPECT_EQ(info->string("sgr"), nullptr);
}

TEST_F(CompiledDescription, ReadsTheThirtyTwoBitNumberFormat) {
  // Both colors (16777216) and pairs (65536) exceed 32767, the largest value a signed 16-bit
  // number can hold, which makes tic choose the wider format.
  const std::string file = compile(
      "direct|direct color,\n\tcolors#0x1000000, pairs#0x10000, cols#80,\n"
      "\tsetaf=\\E[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm, "
      "setab=\\E[48;5;%p1%dm,\n",
      "direct");
  ASSERT_EQ(file.substr(0, 2), std::string("\x1e\x02", 2)) << "expected the 32-bit-number format";
  auto info = pell::harness::parse_terminfo(bytes_of(file));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->number("colors"), 0x1000000);
  EXPECT_EQ(info->number("pairs"), 0x10000);
  EXPECT_EQ(info->number("cols"), 80);
  EXPECT_EQ(*info->string("setab"), "\x1b[48;5;%p1%dm");
}

TEST_F(CompiledDescription, ExtendedCapabilitiesDoNotDisturbTheStandardOnes) {
  const std::string file = compile(
      "ext|with user capabilities,\n\tam, colors#256, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,\n"
      "\tTc, AX, U8#1, Smulx=\\E[4:%p1%dm, Ss=\\E[%p1%d q, XM=\\E[?1006;1000%?%p1%{1}%=%th%el%;,\n",
      "ext");
  auto info = pell::harness::parse_terminfo(bytes_of(file));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->flag("am"));
  EXPECT_EQ(info->number("colors"), 256);
  EXPECT_EQ(*info->string("setab"), "\x1b[4%p1%dm");
  // Only setaf and setab count; if Smulx, Ss and XM leaked in, the size would be 5.
  EXPECT_EQ(info->strings.size(), 2u) << "user capabilities are not read as standard ones";
}

// Every standard capability that tic stores lands under its own name, which checks
// the whole name table against the compiler.
TEST_F(CompiledDescription, CapabilityNamesFollowTheCompiledOrder) {
  namespace names = pell::harness::terminfo_names;
  std::string source = "allcaps|every standard capability,\n";
  for (auto name : names::kBooleanNames) source += "\t" + std::string(name) + ",\n";
  // Each number gets a distinct value, its index plus one, so a name table shifted by a single
  // place shows up as a wrong value.
  for (std::size_t i = 0; i < names::kNumberNames.size(); ++i) {
    source += "\t" + std::string(names::kNumberNames[i]) + "#" + std::to_string(i + 1) + ",\n";
  }
  // Strings are tagged the same way, with "s0" for the first name, "s1" for the next and so on.
  for (std::size_t i = 0; i < names::kStringNames.size(); ++i) {
    source += "\t" + std::string(names::kStringNames[i]) + "=s" + std::to_string(i) + ",\n";
  }
  auto info = pell::harness::parse_terminfo(bytes_of(compile(source, "allcaps")));
  ASSERT_TRUE(info);
  for (std::size_t i = 0; i < names::kNumberNames.size(); ++i) {
    // A number that is absent is passed over here, but the size comparison after the loops still
    // catches it.
    if (auto value = info->number(names::kNumberNames[i])) {
      EXPECT_EQ(*value, static_cast<int>(i + 1));
    }
  }
  // Absent strings are skipped, so without this count the loop would pass even if nothing had been
  // read.
  std::size_t strings_in_place = 0;
  for (std::size_t i = 0; i < names::kStringNames.size(); ++i) {
    const std::string* value = info->string(names::kStringNames[i]);
    // tic rebuilds "acsc" from other capabilities; every other value is ours.
    if (value == nullptr || names::kStringNames[i] == "acsc") continue;
    EXPECT_EQ(*value, "s" + std::to_string(i)) << names::kStringNames[i];
    ++strings_in_place;
  }
  EXPECT_EQ(info->booleans.size(), names::kBooleanNames.size());
  EXPECT_EQ(info->numbers.size(), names::kNumberNames.size());
  // tic leaves out a few obsolete termcap and AIX strings.
  EXPECT_GE(strings_in_place, 390u) << strings_in_place;
}

TEST_F(CompiledDescription, DamagedFilesAreRefusedWithoutReadingOutOfBounds) {
  const std::string good = compile(kFixture, "fixt");
  ASSERT_TRUE(pell::harness::parse_terminfo(bytes_of(good)));
  // Every truncation inside the standard part fails; the description needs all of it.
  for (std::size_t length = 0; length + 1 < good.size(); ++length) {
    // A copy of exactly `length` bytes, so that a sanitizer sees any over-read.
    std::vector<unsigned char> cut(good.begin(),
                                   good.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(pell::harness::parse_terminfo(cut)) << "truncated to " << length;
  }
  // Each call patches a fresh copy of the good file, so every damage is tested alone and the file
  // size never changes. The offset plus the patch must lie inside the file, as nothing checks it.
  auto patched = [&](std::size_t offset, std::vector<unsigned char> patch) {
    auto bytes = bytes_of(good);
    for (std::size_t i = 0; i < patch.size(); ++i) bytes[offset + i] = patch[i];
    return bytes;
  };
  // The header is six 16-bit fields, low byte first. The casts matter where char is signed: a byte
  // of 0x80 or more would otherwise sign-extend and spoil the combined value.
  const std::size_t names_size =
      static_cast<unsigned char>(good[2]) | (static_cast<unsigned char>(good[3]) << 8);
  const std::size_t bool_count =
      static_cast<unsigned char>(good[4]) | (static_cast<unsigned char>(good[5]) << 8);
  const std::size_t number_count =
      static_cast<unsigned char>(good[6]) | (static_cast<unsigned char>(good[7]) << 8);
  // Numbers start at an even offset, so the sum is rounded up before two bytes per number are
  // added. The names take 46 bytes with their NUL; if 29 flags follow, they end at 12 + 46 + 29 =
  // 87 and the numbers begin at 88.
  const std::size_t string_start = (12 + names_size + bool_count + 1) / 2 * 2 + number_count * 2;
  struct Damage {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // Patches are low byte first: ff ff is -1, fe ff is -2 and ff 7f is 32767. Among string offsets
  // -1 means absent and -2 cancelled, so fd ff, which is -3, is the first negative value with no
  // meaning. The last two rows overwrite the first entry of the offset table.
  const std::vector<Damage> damages = {
      {"bad magic", patched(0, {0x1b, 0x01})},
      {"negative names size", patched(2, {0xff, 0xff})},
      {"negative string count", patched(8, {0xfe, 0xff})},
      {"string table larger than the file", patched(10, {0xff, 0x7f})},
      {"boolean count larger than the file", patched(4, {0xff, 0x7f})},
      {"illegal boolean value", patched(12 + names_size, {0x07})},
      {"string offset past the table", patched(string_start, {0xff, 0x7e})},
      {"illegal negative string offset", patched(string_start, {0xfd, 0xff})},
  };
  for (const auto& damage : damages)
    EXPECT_FALSE(pell::harness::parse_terminfo(damage.bytes)) << damage.what;

  // The last string of the table loses its terminating NUL.
  auto unterminated = bytes_of(good);
  // The legacy file ends with its string table, so its last byte is that NUL. The length still
  // agrees with the header, leaving only the missing terminator as a reason to refuse.
  unterminated.back() = 'x';
  EXPECT_FALSE(pell::harness::parse_terminfo(unterminated));
}

TEST_F(CompiledDescription, FilesThatAreNotDescriptionsReadAsAbsent) {
  write_file(dir_.path() / "text", "xterm|not a compiled file,\n");
  fs::create_directories(dir_.path() / "folder");
  EXPECT_FALSE(pell::harness::read_terminfo_file(dir_.path() / "text"));
  EXPECT_FALSE(pell::harness::read_terminfo_file(dir_.path() / "folder"));
  EXPECT_FALSE(pell::harness::read_terminfo_file(dir_.path() / "missing"));
#ifndef _WIN32
  // A FIFO would block a reader forever.
  const auto fifo = dir_.path() / "fifo";
  // This has to be fatal: without the FIFO the path would simply be missing, and the next check
  // would pass for the wrong reason.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(pell::harness::read_terminfo_file(fifo));
#endif
}

// "/a::/b:" splits into "/a", "", "/b" and "". Each empty entry becomes /usr/share/terminfo in its
// own position, and the duplicate is kept. HOME adds nothing here.
TEST(TerminfoDirectories, FollowTerminfoThenTerminfoDirsWithEmptyEntries) {
  auto dirs = pell::harness::terminfo_directories(
      fake_terminal({{"TERMINFO", "/ti"}, {"TERMINFO_DIRS", "/a::/b:"}, {"HOME", "/home/me"}}));
  EXPECT_EQ(dirs, (std::vector<fs::path>{"/ti", "/a", "/usr/share/terminfo", "/b",
                                         "/usr/share/terminfo"}));
  // A variable that is set but empty counts as one empty entry, not as unset, so the default list
  // is not used.
  EXPECT_EQ(pell::harness::terminfo_directories(fake_terminal({{"TERMINFO_DIRS", ""}})),
            (std::vector<fs::path>{"/usr/share/terminfo"}));
}

// With neither terminfo variable set, the home directory is searched before the system ones, in
// exactly this order.
TEST(TerminfoDirectories, DefaultToHomeAndTheSystemDirectories) {
  auto dirs = pell::harness::terminfo_directories(fake_terminal({{"HOME", "/home/me"}}));
  EXPECT_EQ(dirs, (std::vector<fs::path>{"/home/me/.terminfo", "/etc/terminfo", "/lib/terminfo",
                                         "/usr/share/terminfo", "/boot/system/data/terminfo"}));
}

#ifndef _WIN32
// Without HOME the home directory comes from the account's record, as the C library's
// own lookup would find it.
TEST(TerminfoDirectories, WithoutHomeTheAccountRecordNamesIt) {
  const passwd* account = getpwuid(getuid());
  if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] == '\0') {
    GTEST_SKIP() << "this account has no home directory on record";
  }
  const auto dirs = pell::harness::terminfo_directories(fake_terminal({}));
  // front() on an empty vector is undefined, so an empty list must end the test here.
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.front(), fs::path(account->pw_dir) / ".terminfo");
}
#endif

// dir() only forms a path below the temporary root and creates nothing, so a test can name a
// directory that does not exist.
class DescriptionLookup : public ::testing::Test {
 protected:
  fs::path dir(const std::string& name) { return root_.path() / name; }
  TempDir root_;
};

TEST_F(DescriptionLookup, TakesTheFirstDirectoryAndLetterBeforeHex) {
  // 78 is the hexadecimal code of 'x', the alternative subdirectory name for entries beginning
  // with that letter.
  write_file(dir("one") / "78" / "xterm", "hex in one");
  write_file(dir("two") / "x" / "xterm", "letter in two");
  write_file(dir("one") / "x" / "xterm", "letter in one");
  const std::vector<fs::path> dirs = {dir("missing"), dir("one"), dir("two")};
  EXPECT_EQ(pell::harness::find_terminfo_file("xterm", dirs), dir("one") / "x" / "xterm");
  // With the letter entry gone, the hex entry in "one" must still beat the letter entry in "two":
  // directory order outranks the choice of subdirectory.
  fs::remove(dir("one") / "x" / "xterm");
  EXPECT_EQ(pell::harness::find_terminfo_file("xterm", dirs), dir("one") / "78" / "xterm");
  fs::remove_all(dir("one"));
  EXPECT_EQ(pell::harness::find_terminfo_file("xterm", dirs), dir("two") / "x" / "xterm");
  EXPECT_FALSE(pell::harness::find_terminfo_file("vt100", dirs));
}

// 'M' is 0x4d, so "lowercase" concerns the hex digits and not the letter. The accented name is
// stored under e9, its first code point U+00E9, although its first UTF-8 byte is c3. The files are
// empty because finding one does not parse it.
TEST_F(DescriptionLookup, HexSubdirectoryUsesTheLowercaseCodeOfTheFirstCharacter) {
  write_file(dir("db") / "4d" / "MyTerm", "");
  write_file(dir("db") / "e9" / fs::path(u8"\u00e9t\u00e9"), "");
  const std::vector<fs::path> dirs = {dir("db")};
  EXPECT_EQ(pell::harness::find_terminfo_file("MyTerm", dirs), dir("db") / "4d" / "MyTerm");
  EXPECT_TRUE(pell::harness::find_terminfo_file("\xc3\xa9t\xc3\xa9", dirs));
}

TEST_F(DescriptionLookup, NamesThatCouldLeaveTheDirectoryFindNothing) {
  write_file(dir("db") / "x" / "secret", "");
  write_file(dir("db") / "." / "x" / "secret", "");
  const std::vector<fs::path> dirs = {dir("db")};
  // The empty name has no first character to choose a subdirectory by, and "." and ".." would
  // resolve to directories. "./x/secret" joined below db/. would reach the file written above, so
  // finding nothing shows that the name itself was refused.
  for (const char* name : {"", ".", "..", "./x/secret", "x/../x/secret"}) {
    EXPECT_FALSE(pell::harness::find_terminfo_file(name, dirs)) << "name: " << name;
  }
}

TEST_F(DescriptionLookup, AnUnreadableFirstMatchHidesLaterOnes) {
  if (!terminal_test::have_ncurses_tools()) GTEST_SKIP() << "tic is not available here";
  ASSERT_TRUE(compile_description(dir("good"), kFixture));
  write_file(dir("bad") / "f" / "fixt", "garbage, not a description");
  EXPECT_TRUE(pell::harness::load_terminfo(
      "fixt", fake_terminal({{"TERMINFO_DIRS", dir("good").string()}})));
  // The alias also begins with 'f' and loads like the primary name, this time through TERMINFO.
  EXPECT_TRUE(pell::harness::load_terminfo("fixture-alias",
                                           fake_terminal({{"TERMINFO", dir("good").string()}})));
  // The search settles on the first file found, and a parse failure does not send it on to the
  // next directory. The case after this one shows the same between two entries of TERMINFO_DIRS.
  EXPECT_FALSE(pell::harness::load_terminfo(
      "fixt",
      fake_terminal({{"TERMINFO", dir("bad").string()}, {"TERMINFO_DIRS", dir("good").string()}})));
  EXPECT_FALSE(pell::harness::load_terminfo(
      "fixt",
      fake_terminal({{"TERMINFO_DIRS", dir("bad").string() + ":" + dir("good").string()}})));
  // The compiled bytes are copied under .terminfo, so with only HOME set the default list finds
  // them in its first directory.
  write_file(dir("home") / ".terminfo" / "f" / "fixt", read_file(dir("good") / "f" / "fixt"));
  EXPECT_TRUE(
      pell::harness::load_terminfo("fixt", fake_terminal({{"HOME", dir("home").string()}})));
}

}  // namespace
