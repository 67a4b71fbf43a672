// Reading compiled terminal descriptions and finding them where the environment says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "harness/terminal/capability_names.hpp"
#include "harness/terminal/terminal.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace pell::harness {
namespace {

// The first 16-bit word of a file selects the width of its numbers: two bytes for the first value,
// four for the second.
constexpr int kLegacyMagic = 0432;
constexpr int kWideNumberMagic = 01036;
// These two stand where a number or a string offset would be and mean that the capability is not
// there. Any other negative value makes the file malformed.
constexpr std::int32_t kAbsent = -1;
constexpr std::int32_t kCancelled = -2;
// Real descriptions stay far below this (32 KiB is the format's own limit); anything
// bigger is not a description, and reading it whole would only cost memory.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// A bounds-checked little-endian reader over the file's bytes.
class Cursor {
 public:
  // The reading methods do no checks of their own; a caller asks has() for the full size first.
  explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // Subtracting from the size, rather than adding to the position, cannot overflow. It relies on
  // pos_ never passing the end, which holds while every read is covered by an earlier has().
  bool has(std::size_t count) const { return count <= bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }
  void skip(std::size_t count) { pos_ += count; }

  // Sign-extends, so the bytes FF FF give -1 and FE FF give -2, the absent and cancelled marks.
  std::int32_t int16() {
    auto value = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return static_cast<std::int16_t>(value);
  }
  std::int32_t int32() {
    std::uint32_t value = 0;
    // Goes from the highest byte down, since the lowest is stored first.
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return static_cast<std::int32_t>(value);
  }
  std::span<const unsigned char> take(std::size_t count) {
    // A view into the file's bytes, not a copy, so it is valid only as long as they are.
    auto part = bytes_.subspan(pos_, count);
    pos_ += count;
    return part;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t pos_ = 0;
};

// The names end at the first NUL, or at the end of the section if there is none. "a|b" gives two
// names, and an empty section gives one empty name.
std::vector<std::string> split_names(std::span<const unsigned char> section) {
  const std::string text(section.begin(), std::find(section.begin(), section.end(), 0));
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    auto bar = text.find('|', start);
    // For the last name bar is npos, and substr() cuts the huge count down to what is left.
    names.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return names;
}

// The byte length of the first character of a UTF-8 name.
std::size_t first_char_length(std::string_view name) {
  // The name must not be empty; find_terminfo_file() turns empty ones away before calling.
  const auto lead = static_cast<unsigned char>(name[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A name that ends in the middle of a character counts as a whole one, which keeps the callers
  // inside the string.
  return length < name.size() ? length : name.size();
}

// The code point of the first character of a UTF-8 name, in lowercase hexadecimal.
std::string first_char_hex(std::string_view name) {
  const std::size_t length = first_char_length(name);
  // Indexed by the length in bytes, from 1 to 4: the bits of the first byte that belong to the
  // code point.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // For "é", bytes C3 A9, the first leaves 3, and 3 * 64 + 41 = 233 gives "e9". An ASCII "x" gives
  // "78".
  std::uint32_t code = static_cast<unsigned char>(name[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i)
    code = (code << 6) | (static_cast<unsigned char>(name[i]) & 0x3F);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[code & 0xF]);
    code >>= 4;
  } while (code != 0);
  return hex;
}

// Environment values are UTF-8, whatever the platform's narrow encoding is.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::filesystem::path> home_directory(const TerminalSettings& env) {
  // An empty HOME counts as not set.
  if (const auto& home = env.home; home && !home->empty()) return utf8_path(*home);
#ifdef _WIN32
  if (const auto& profile = env.userprofile; profile && !profile->empty())
    return utf8_path(*profile);
#else
  // No HOME: the user's record in the password file still knows the home directory. It
  // is read here rather than through the C library's account lookup, which needs shared
  // modules a statically linked test program cannot load.
  std::ifstream accounts("/etc/passwd");
  // Compared as text with the third field, so no field has to be parsed as a number.
  const std::string uid = std::to_string(getuid());
  for (std::string line; std::getline(accounts, line);) {
    // name:password:uid:gid:comment:home:shell
    std::string_view rest = line;
    // Six fields reach as far as the home directory; the shell stays in `rest`. They point into
    // `line` and are good only until the next one is read.
    std::string_view fields[6];
    std::size_t count = 0;
    for (; count < 6; ++count) {
      const std::size_t colon = rest.find(':');
      fields[count] = rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // count is 5 when the line ends with the sixth field and 6 when more follows; in both cases
    // fields[5] is filled. Shorter lines are passed over.
    if (count >= 5 && fields[2] == uid && !fields[5].empty()) return utf8_path(fields[5]);
  }
#endif
  // Also the result when the password file cannot be opened, as the loop then reads no line.
  return std::nullopt;
}

}  // namespace

bool TermInfo::flag(std::string_view name) const {
  auto found = booleans.find(name);
  // A capability that is not listed reads the same as one that is false.
  return found != booleans.end() && found->second;
}

std::optional<std::int32_t> TermInfo::number(std::string_view name) const {
  auto found = numbers.find(name);
  if (found == numbers.end()) return std::nullopt;
  return found->second;
}

const std::string* TermInfo::string(std::string_view name) const {
  auto found = strings.find(name);
  // The pointer stays good while the entry remains in the map, so the description has to outlive
  // its use.
  return found == strings.end() ? nullptr : &found->second;
}

std::optional<TermInfo> parse_terminfo(std::span<const unsigned char> bytes) {
  Cursor in(bytes);
  // The header is six 16-bit values, so this one check covers all the reads down to table_size.
  if (!in.has(12)) return std::nullopt;
  const std::int32_t magic = in.int16();
  std::size_t number_width = 0;
  if (magic == kLegacyMagic) {
    number_width = 2;
  } else if (magic == kWideNumberMagic) {
    number_width = 4;
  } else {
    return std::nullopt;
  }
  const std::int32_t names_size = in.int16();
  const std::int32_t bool_count = in.int16();
  const std::int32_t number_count = in.int16();
  const std::int32_t string_count = in.int16();
  const std::int32_t table_size = in.int16();
  // Must come before the casts to size_t below, which would turn a negative size into a huge one.
  if (names_size < 0 || bool_count < 0 || number_count < 0 || string_count < 0 || table_size < 0) {
    return std::nullopt;
  }

  TermInfo info;
  if (!in.has(static_cast<std::size_t>(names_size))) return std::nullopt;
  info.names = split_names(in.take(static_cast<std::size_t>(names_size)));

  if (!in.has(static_cast<std::size_t>(bool_count))) return std::nullopt;
  auto flags = in.take(static_cast<std::size_t>(bool_count));
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // Read as signed so that the byte FE compares equal to the cancelled mark. Unlike numbers and
    // strings, flags have no absent mark: 0 serves for that.
    const auto value = static_cast<signed char>(flags[i]);
    if (value != 0 && value != 1 && value != kCancelled) return std::nullopt;
    // The position in the file is what identifies a capability. Entries past the known names are
    // still checked, but not kept.
    if (value == 1 && i < terminfo_names::kBooleanNames.size()) {
      info.booleans.emplace(terminfo_names::kBooleanNames[i], true);
    }
  }
  // Numbers start on an even offset from the start of the file.
  if (in.position() % 2 != 0) {
    // The header is 12 bytes, so the filler byte depends on the two sections after it: 5 bytes of
    // names and 2 flags end at 19, and the numbers start at 20.
    if (!in.has(1)) return std::nullopt;
    in.skip(1);
  }

  if (!in.has(static_cast<std::size_t>(number_count) * number_width)) return std::nullopt;
  for (std::size_t i = 0; i < static_cast<std::size_t>(number_count); ++i) {
    const std::int32_t value = number_width == 2 ? in.int16() : in.int32();
    // One bad number rejects the whole file, so a caller never gets a half-filled description.
    if (value < 0 && value != kAbsent && value != kCancelled) return std::nullopt;
    if (value >= 0 && i < terminfo_names::kNumberNames.size()) {
      info.numbers.emplace(terminfo_names::kNumberNames[i], value);
    }
  }

  if (!in.has(static_cast<std::size_t>(string_count) * 2)) return std::nullopt;
  std::vector<std::int32_t> offsets;
  offsets.reserve(static_cast<std::size_t>(string_count));
  // All offsets are read first because the table they point into comes after them.
  for (std::int32_t i = 0; i < string_count; ++i) offsets.push_back(in.int16());
  if (!in.has(static_cast<std::size_t>(table_size))) return std::nullopt;
  auto table = in.take(static_cast<std::size_t>(table_size));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::int32_t offset = offsets[i];
    if (offset == kAbsent || offset == kCancelled) continue;
    // Checked before the iterator is formed, since an offset past the table would be undefined
    // behavior there.
    if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) return std::nullopt;
    const auto start = table.begin() + offset;
    const auto end = std::find(start, table.end(), 0);
    if (end == table.end()) return std::nullopt;  // no terminating NUL inside the table
    if (i < terminfo_names::kStringNames.size()) {
      // Copied out, so the result does not depend on the file's bytes, and two offsets may share
      // one string or its tail.
      info.strings.emplace(terminfo_names::kStringNames[i], std::string(start, end));
    }
  }
  // Whatever follows (the extended capabilities of ncurses) is not needed here.
  return info;
}

std::optional<TermInfo> read_terminfo_file(const std::filesystem::path& path) {
  std::error_code error;
  // Only regular files: a FIFO or a device would block or never end.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  // Tested before the buffer is allocated, so the size of the file cannot force a large
  // allocation.
  if (error || size > kMaxFileSize) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte more than the reported size, so a normal read runs into the end of the file. That
  // sets the stream's fail bit, which is why bad() is asked below.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size) + 1);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return std::nullopt;
  // Keeps what was really read; if the file shrank meanwhile, parse_terminfo() sees the shorter
  // data and judges that.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return parse_terminfo(bytes);
}

std::vector<std::filesystem::path> terminfo_directories(const TerminalSettings& env) {
  std::vector<std::filesystem::path> directories;
  // Comes first but does not replace the others: the directories below are still searched after
  // it.
  if (const auto& terminfo = env.terminfo) directories.push_back(utf8_path(*terminfo));
  // When this is set, neither the home directory nor the fixed list below is added.
  if (const auto& dirs = env.terminfo_dirs) {
    std::size_t start = 0;
    while (true) {
      auto colon = dirs->find(':', start);
      auto entry =
          dirs->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // An empty entry stands for the system directory: "/a::/b" gives /a, /usr/share/terminfo and
      // /b.
      directories.push_back(
          utf8_path(entry.empty() ? std::string_view("/usr/share/terminfo") : entry));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else {
    if (auto home = home_directory(env)) directories.push_back(*home / ".terminfo");
    for (const char* dir :
         {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
      directories.emplace_back(dir);
    }
  }
  return directories;
}

std::optional<std::filesystem::path> find_terminfo_file(
    std::string_view name, std::span<const std::filesystem::path> directories) {
  // A name that could leave the directory (or is no file name at all) names nothing.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
#ifdef _WIN32
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
#endif
  const std::filesystem::path file_name = utf8_path(name);
  // The whole first character, not its first byte, so a non-ASCII name still gives a valid
  // directory name.
  const std::filesystem::path letter_dir = utf8_path(name.substr(0, first_char_length(name)));
  const std::filesystem::path hex_dir = utf8_path(first_char_hex(name));
  for (const auto& directory : directories) {
    std::error_code error;
    // The overloads taking an error code do not throw, so a directory that cannot be examined is
    // passed over like a missing one.
    if (!std::filesystem::exists(directory, error)) continue;
    // The order of the directories counts first, then the letter before the code: for "xterm",
    // x/xterm and 78/xterm are tried in one directory before the next is looked at.
    for (const auto* sub : {&letter_dir, &hex_dir}) {
      auto candidate = directory / *sub / file_name;
      if (std::filesystem::exists(candidate, error)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<TermInfo> load_terminfo(std::string_view name, const TerminalSettings& env) {
  const auto directories = terminfo_directories(env);
  const auto path = find_terminfo_file(name, directories);
  if (!path) return std::nullopt;
  // The search is not resumed if this file turns out to be malformed, even when a later directory
  // has a good one.
  return read_terminfo_file(*path);
}

TermInfo builtin_cygwin_description() {
  TermInfo info;
  info.names = {"cygwin"};
  // DescribedTerminal uses this number only if setaf and setab are both present, so the three
  // belong together. With 8 colors it lowers 8 to 15 to 0 to 7, so color 9 is sent as 1.
  info.numbers.emplace("colors", 8);
  info.strings.emplace("sgr0", "\x1b[0m");
  info.strings.emplace("bold", "\x1b[1m");
  // The parameter becomes the second digit: color 1 expands to "\x1b[31m".
  info.strings.emplace("setaf", "\x1b[3%p1%dm");
  info.strings.emplace("setab", "\x1b[4%p1%dm");
  return info;
}

}  // namespace pell::harness
