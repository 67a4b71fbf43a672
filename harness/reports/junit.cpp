// The JUnit report: the XML declaration at the start, the whole document at the end.
#include <string>
#include <utility>

#include "harness/reports/writers.hpp"
#include "pell/text/ascii.hpp"
#include "pell/text/utf8.hpp"

namespace pell::harness::reports {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Valid UTF-8 holding only characters XML 1.0 allows: control characters other than
// tab, line feed and carriage return, and the non-characters U+FFFE and U+FFFF, become
// U+FFFD. A parser would refuse the whole document over any one of them.
std::string xml_characters(std::string_view text) {
  const std::string valid = utf8::lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out += kReplacementCharacter;
    } else if (byte == 0xEF && valid.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < valid.size() &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out += kReplacementCharacter;
      i += 2;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> class_and_name(const TestDescriptor& desc) {
  const std::string_view name = desc.name;
  switch (desc.kind) {
    case TestKind::Integration:
      return {"integration", std::string(name)};
    case TestKind::Unit: {
      const auto split = name.rfind("::");
      if (split == std::string_view::npos) return {"root", std::string(name)};
      return {std::string(name.substr(0, split)), std::string(name.substr(split + 2))};
    }
    case TestKind::Doc: {
      // Names are "PATH - ITEM"; a path may itself hold " - " but an item cannot, so
      // the last separator is the one that splits.
      const auto split = name.rfind(" - ");
      if (split == std::string_view::npos) return {"doc", std::string(ascii::trim(name))};
      return {std::string(ascii::trim(name.substr(0, split))),
              std::string(ascii::trim(name.substr(split + 3)))};
    }
    case TestKind::Unknown:
      break;
  }
  return {"unknown", std::string(name)};
}

namespace {

std::string testcase_open(std::string_view class_name, std::string_view name,
                          std::string_view time) {
  return "<testcase classname=\"" + xml_attribute(class_name) + "\" name=\"" + xml_attribute(name) +
         "\" time=\"" + std::string(time) + "\"";
}

}  // namespace

std::string xml_cdata(std::string_view text) {
  const std::string chars = xml_characters(text);
  std::string out = "<![CDATA[";
  // Whether the open section is still empty and was opened after a line break; two
  // line breaks in a row then share one gap instead of an empty section.
  bool empty_after_break = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char c = chars[i];
    if (c == '\n' || c == '\r') {
      // Character references keep the document on one line and the bytes exact.
      const std::string_view reference = c == '\n' ? "&#xA;" : "&#xD;";
      if (empty_after_break) {
        out.resize(out.size() - std::string_view("<![CDATA[").size());
      } else {
        out += "]]>";
      }
      out += reference;
      out += "<![CDATA[";
      empty_after_break = true;
      continue;
    }
    empty_after_break = false;
    if (chars.compare(i, 3, "]]>") == 0) {
      out += "]]]]><![CDATA[>";
      i += 2;
    } else if (chars.compare(i, 2, "<?") == 0) {
      out += "<]]><![CDATA[?";
      i += 1;
    } else {
      out += c;
    }
  }
  out += "]]>";
  return out;
}

std::string xml_attribute(std::string_view text) {
  const std::string chars = xml_characters(text);
  std::string out;
  out.reserve(chars.size());
  for (const char c : chars) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

JunitReport::JunitReport(ReportOutput& out, const WriterSettings& settings)
    : out_(out), settings_(settings) {}

// The declaration first; the document itself waits for the end of the run.
std::error_code JunitReport::begin_run(std::size_t /*total*/,
                                       std::optional<std::uint64_t> /*seed*/) {
  if (auto error = out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) return error;
  return out_.flush();
}

std::error_code JunitReport::test_finished(const FinishedTest& test) {
  finished_.push_back(test);
  if (!finished_.back().exec_time) finished_.back().exec_time = Duration::zero();
  return {};
}

// The document is written at the end: a case shown before is a case like any other.
void JunitReport::test_shown_before(const FinishedTest& test) { (void)test_finished(test); }

std::error_code JunitReport::end_run(const RunTally& tally) {
  std::string doc =
      "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
      std::to_string(tally.failed) + "\" tests=\"" + std::to_string(tally.total) + "\" skipped=\"" +
      std::to_string(tally.ignored) + "\" >";
  for (const FinishedTest& test : finished_) {
    const auto names = class_and_name(test.desc);
    const std::string& class_name = names.first;
    const std::string& name = names.second;
    const std::string time = float_number(seconds(*test.exec_time));
    const auto with_output = [&](std::string_view failure) {
      std::string fragment = testcase_open(class_name, name, time) + ">" + std::string(failure);
      if (!test.output.empty())
        fragment += "<system-out>" + xml_cdata(test.output) + "</system-out>";
      return fragment + "</testcase>";
    };
    switch (test.outcome.kind) {
      case TestOutcome::Kind::Ok:
        if (settings_.show_output && !test.output.empty()) {
          doc += testcase_open(class_name, name, time) + "><system-out>" + xml_cdata(test.output) +
                 "</system-out></testcase>";
        } else {
          doc += testcase_open(class_name, name, time) + "/>";
        }
        break;
      case TestOutcome::Kind::Failed:
        doc += with_output("<failure type=\"assert\"/>");
        break;
      case TestOutcome::Kind::FailedWithMessage:
        doc += with_output("<failure message=\"" + xml_attribute(test.outcome.message) +
                           "\" type=\"assert\"/>");
        break;
      case TestOutcome::Kind::TimeFailed:
        doc += testcase_open(class_name, name, time) + "><failure type=\"timeout\"/></testcase>";
        break;
      case TestOutcome::Kind::Bench:
        doc += testcase_open("benchmark::" + class_name, name,
                             float_number(test.outcome.bench.sum_ns)) +
               " />";
        break;
      case TestOutcome::Kind::Ignored:
        break;
    }
  }
  doc += "<system-out/><system-err/></testsuite></testsuites>\n";
  if (auto error = out_.write(doc)) return error;
  return out_.flush();
}

}  // namespace pell::harness::reports
