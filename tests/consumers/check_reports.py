#!/usr/bin/env python3
"""Reads the JUnit and JSON reports of real runs the way their consumers do.

JUnit documents are validated against the JUnit schema with xmllint, then parsed with a
standard XML parser: every case's output and failure message must come back exactly as
the JSON report of the same run gives them. Every JSON line must parse on its own, as an
object whose members stand in the documented order. The document a run writes to
XML_OUTPUT_FILE is checked against the JSON report of that same run, and read again with
junitparser, a JUnit reader CI tools build on (skipped, and said so, where the module is
not installed: scripts/setup.sh installs it).

usage: check_reports.py FIXTURE_SUITE CLI_PARSE SCHEMA
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

FIXTURE, CLI_PARSE, SCHEMA = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(program, *args, **env):
    environment = dict(os.environ, PELL_TEST_BOOTSTRAP="1", **env)
    result = subprocess.run([program, "-Z", "unstable-options", *args], env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout


def validate(document, label):
    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as file:
        file.write(document)
        path = file.name
    try:
        result = subprocess.run(["xmllint", "--noout", "--schema", SCHEMA, path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(result.returncode == 0, f"{label}: not valid against the JUnit schema: {result.stderr}")
    finally:
        os.unlink(path)
    check(document.count(b"\n") == 1 and document.endswith(b"\n"), f"{label}: not a single line")
    return ET.fromstring(document)


# The members each event carries, in order; optional ones may be missing, never reordered.
ORDER = {
    ("suite", "discovery"): ["type", "event"],
    ("suite", "completed"): ["type", "event", "tests", "benchmarks", "total", "ignored"],
    ("suite", "started"): ["type", "event", "test_count", "shuffle_seed"],
    ("suite", "ok"): ["type", "event", "passed", "failed", "ignored", "measured", "filtered_out", "exec_time"],
    ("suite", "failed"): ["type", "event", "passed", "failed", "ignored", "measured", "filtered_out", "exec_time"],
    ("benchmark", "discovered"): ["type", "event", "name", "ignore", "ignore_message", "source_path", "start_line",
                                  "start_col", "end_line", "end_col"],
    ("test", "discovered"): ["type", "event", "name", "ignore", "ignore_message", "source_path", "start_line",
                             "start_col", "end_line", "end_col"],
    ("test", "started"): ["type", "event", "name"],
    ("test", "timeout"): ["type", "event", "name"],
    ("test", "result"): ["type", "name", "event", "exec_time", "stdout", "message", "reason"],
    ("bench", "result"): ["type", "name", "median", "deviation", "mib_per_second"],
}


def json_events(output, label):
    events = []
    for number, line in enumerate(output.decode("utf-8").splitlines(), 1):
        try:
            event = json.loads(line)
        except ValueError as error:
            failures.append(f"{label}: line {number} is not JSON ({error}): {line!r}")
            continue
        check(isinstance(event, dict), f"{label}: line {number} is not an object")
        kind = (event.get("type"), event.get("event"))
        if event.get("type") == "bench" or (event.get("type") == "test" and "name" in event and
                                            list(event)[1] == "name"):
            kind = (event["type"], "result")
        order = ORDER.get(kind)
        check(order is not None, f"{label}: unknown event {kind} on line {number}")
        if order:
            keys = list(event)
            check(keys == [k for k in order if k in keys] and set(keys) <= set(order),
                  f"{label}: members out of order on line {number}: {keys}")
        events.append(event)
    return events


def unmask(text):
    # Thread ids differ between two runs of the same cases, and XML 1.0 cannot carry
    # control characters other than tab, LF and CR: JUnit shows them as U+FFFD.
    text = re.sub(r"' \(\d+\) panicked", "' (ID) panicked", text)
    return re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]", "\ufffd", text)


# A listing and runs of both programs in JSON, with shown output and time limits.
for program, label in ((CLI_PARSE, "cli_parse"), (FIXTURE, "fixture_suite")):
    _, listing = run(program, "--list", "--format", "json")
    json_events(listing, f"{label} listing")

timing = dict(PELL_TEST_TIME_INTEGRATION="10,20", FIXTURE_SLEEP_MS="60")
args = ["--show-output", "--ensure-time", "--test-threads", "1"]
status, json_output = run(FIXTURE, "--format", "json", *args, **timing)
check(status == 101, "fixture_suite json: a failing run exits with 101")
events = json_events(json_output, "fixture_suite json")
results = {e["name"]: e for e in events if e.get("type") == "test" and e.get("event") in ("ok", "failed", "ignored")}

status, junit_output = run(FIXTURE, "--format", "junit", *args, **timing)
check(status == 101, "fixture_suite junit: a failing run exits with 101")
suite = validate(junit_output, "fixture_suite junit")
cases = {case.get("name"): case for case in suite.iter("testcase")}
check(len(cases) > 0, "fixture_suite junit: no test cases")
for name, case in cases.items():
    result = results.get(name)
    if result is None:
        check(case.get("classname", "").startswith("benchmark::"), f"{name}: in JUnit but not in JSON")
        continue
    out = case.find("system-out")
    junit_text = out.text or "" if out is not None else ""
    expected = result.get("stdout", "")
    if result["event"] == "failed" and result.get("reason") == "time limit exceeded":
        expected = ""  # time-limit failures carry no output in JUnit
    check(unmask(junit_text) == unmask(expected),
          f"{name}: JUnit output {junit_text!r} differs from JSON stdout {expected!r}")
    failure = case.find("failure")
    check((failure is not None) == (result["event"] == "failed"), f"{name}: failure element")
    if failure is not None and "message" in result:
        check(failure.get("message") == result["message"],
              f"{name}: failure message {failure.get('message')!r} differs from {result['message']!r}")
    if result.get("reason") == "time limit exceeded":
        check(failure is not None and failure.get("type") == "timeout", f"{name}: timeout failure type")

check(any(c.find("failure") is not None and c.find("failure").get("type") == "timeout" for c in cases.values()),
      "fixture_suite junit: no time-limit failure")

# Outputs that test the encoders: markup, CDATA ends, control characters, CR LF.
printed = cases.get("print_each_stream")
check(printed is not None and "markup: <?xml & <b> ]]> \ufffd done\r\n" in (printed.find("system-out").text or ""),
      "print_each_stream: markup output does not come back from JUnit")
differs = cases.get("should_panic_message_differs")
check(differs is not None and 'went <wrong> & ]]> broke\\nin two lines' in (differs.find("failure").get("message") or ""),
      "should_panic_message_differs: message with markup does not come back from JUnit")

# XML_OUTPUT_FILE beside the JSON report of the same run: the suite under the program's
# name, every case with its time, failures with the message line and a type, skipped cases
# with their reason, and counts that are those of the elements.
def panic_line(stdout):
    """The message line of the first failure report in a case's output."""
    lines = stdout.split("\n")
    for number, line in enumerate(lines[:-1]):
        if line.startswith("thread '") and ") panicked at " in line and line.endswith(":"):
            return lines[number + 1]
    return None


with tempfile.TemporaryDirectory() as scratch:
    xml_path = os.path.join(scratch, "test.xml")
    status, json_output = run(FIXTURE, "--format", "json", *args, XML_OUTPUT_FILE=xml_path, **timing)
    check(status == 101, "fixture_suite XML_OUTPUT_FILE: a failing run exits with 101")
    with open(xml_path, "rb") as file:
        ci_document = file.read()
events = json_events(json_output, "fixture_suite json beside XML_OUTPUT_FILE")
results = {e["name"]: e for e in events if e.get("type") == "test" and e.get("event") in ("ok", "failed", "ignored")}
suite_event = next(e for e in events if e.get("type") == "suite" and e.get("event") in ("ok", "failed"))
root = validate(ci_document, "fixture_suite XML_OUTPUT_FILE")
suites = root.findall("testsuite")
check(root.tag == "testsuites" and len(suites) == 1, "XML_OUTPUT_FILE: not one testsuite in testsuites")
suite = suites[0]
ci_cases = {case.get("name"): case for case in suite.iter("testcase")}
check(set(ci_cases) == set(results), f"XML_OUTPUT_FILE: cases {sorted(ci_cases)}, JSON {sorted(results)}")
counts = {"tests": len(ci_cases),
          "failures": sum(len(c.findall("failure")) for c in ci_cases.values()),
          "errors": 0,
          "skipped": sum(len(c.findall("skipped")) for c in ci_cases.values())}
check(counts["failures"] == suite_event["failed"] and counts["skipped"] == suite_event["ignored"],
      f"XML_OUTPUT_FILE: counts {counts} differ from the JSON summary {suite_event}")
for element in (root, suite):
    for key, count in counts.items():
        if key == "skipped" and element is root:
            continue  # the schema has no such attribute on testsuites
        check(element.get(key) == str(count), f"XML_OUTPUT_FILE: {element.tag} {key}={element.get(key)!r}, holds {count}")
    check(element.get("name") == "fixture_suite", f"XML_OUTPUT_FILE: {element.tag} named {element.get('name')!r}")
    check(abs(float(element.get("time", "-1")) - suite_event["exec_time"]) <= 1e-6,
          f"XML_OUTPUT_FILE: {element.tag} time {element.get('time')!r}, the run took {suite_event['exec_time']}")
for name, case in ci_cases.items():
    result = results.get(name, {})
    check(case.get("classname") == "fixture_suite.integration", f"{name}: classname {case.get('classname')!r}")
    time = case.get("time", "")
    check(re.fullmatch(r"\d+\.\d{6}", time) is not None, f"{name}: time {time!r}")
    if "exec_time" in result:
        check(abs(float(time) - result["exec_time"]) <= 1e-6,
              f"{name}: time {time} differs from the JSON exec_time {result['exec_time']}")
    failure = case.find("failure")
    skipped = case.find("skipped")
    check((failure is not None) == (result.get("event") == "failed"), f"{name}: XML_OUTPUT_FILE failure element")
    check((skipped is not None) == (result.get("event") == "ignored"), f"{name}: XML_OUTPUT_FILE skipped element")
    if failure is not None:
        if result.get("reason") == "time limit exceeded":
            expected = ("time limit exceeded", "timeout")
        elif "message" in result:
            expected = (result["message"].split("\n")[0], "assert")
        else:
            expected = (panic_line(result.get("stdout", "")), "assert")
        check((failure.get("message"), failure.get("type")) == expected,
              f"{name}: failure {failure.get('message')!r} of type {failure.get('type')!r}, expected {expected!r}")
        out = case.find("system-out")
        check(unmask(out.text or "" if out is not None else "") == unmask(result.get("stdout", "")),
              f"{name}: XML_OUTPUT_FILE output differs from JSON stdout")
    if skipped is not None:
        check(skipped.get("message") == result.get("message"),
              f"{name}: skipped {skipped.get('message')!r}, JSON {result.get('message')!r}")
check(any(c.find("failure") is not None and c.find("failure").get("type") == "timeout" for c in ci_cases.values())
      and any(c.find("skipped") is not None and c.find("skipped").get("message") for c in ci_cases.values()),
      "XML_OUTPUT_FILE: no time-limit failure or no skipped case with a reason")

# The same document through a JUnit reader CI tools build on.
try:
    import junitparser
except ImportError:
    junitparser = None
    print("skipped: reading XML_OUTPUT_FILE with junitparser (the Python module is not installed here; "
          "scripts/setup.sh installs python3-junitparser)")
if junitparser is not None:
    with tempfile.NamedTemporaryFile(suffix=".xml", delete=False) as file:
        file.write(ci_document)
        path = file.name
    try:
        parsed = junitparser.JUnitXml.fromfile(path)
    finally:
        os.unlink(path)
    parsed_suites = list(parsed) if isinstance(parsed, junitparser.JUnitXml) else [parsed]
    check(len(parsed_suites) == 1, f"junitparser: {len(parsed_suites)} suites")
    for parsed_suite in parsed_suites:
        check((parsed_suite.name, parsed_suite.tests, parsed_suite.failures, parsed_suite.errors,
               parsed_suite.skipped) ==
              ("fixture_suite", counts["tests"], counts["failures"], 0, counts["skipped"]),
              f"junitparser: suite {parsed_suite.name} counts {parsed_suite.tests}, {parsed_suite.failures}, "
              f"{parsed_suite.errors}, {parsed_suite.skipped}; expected {counts}")
        check(abs(parsed_suite.time - suite_event["exec_time"]) <= 1e-6, f"junitparser: suite time {parsed_suite.time}")
        seen = set()
        for parsed_case in parsed_suite:
            name = parsed_case.name
            seen.add(name)
            case = ci_cases.get(name)
            if case is None:
                failures.append(f"junitparser: a case {name!r} the document does not hold")
                continue
            check(parsed_case.classname == case.get("classname") and parsed_case.time == float(case.get("time")),
                  f"junitparser: {name} read as {parsed_case.classname!r} taking {parsed_case.time}")
            outcomes = parsed_case.result
            outcomes = outcomes if isinstance(outcomes, list) else [outcomes] if outcomes else []
            read = [(type(r).__name__, r.message, r.type) for r in outcomes]
            element = case.find("failure") if case.find("failure") is not None else case.find("skipped")
            expected = [] if element is None else [
                ("Failure" if element.tag == "failure" else "Skipped", element.get("message"), element.get("type"))]
            check(read == expected, f"junitparser: {name} read as {read}, expected {expected}")
        check(seen == set(ci_cases), f"junitparser: cases {sorted(seen)}")

# cli_parse: a fully passing document with every case it lists.
_, listing = run(CLI_PARSE, "--list", "--format", "terse")
listed = sum(1 for line in listing.decode().splitlines() if line.endswith(": test"))
status, junit_output = run(CLI_PARSE, "--format", "junit")
check(status == 0, "cli_parse junit: exits with 0")
suite = validate(junit_output, "cli_parse junit").find("testsuite")
check(listed > 0 and suite is not None and suite.get("tests") == str(listed)
      and suite.get("failures") == "0",
      f"cli_parse junit: {listed} listed cases, no failures")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("reports read back by their consumers: ok")
