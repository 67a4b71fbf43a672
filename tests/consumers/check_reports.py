#!/usr/bin/env python3
"""Reads the JUnit and JSON reports of real runs the way their consumers do.

JUnit documents are validated against the JUnit schema with xmllint, then parsed with a
standard XML parser: every case's output and failure message must come back exactly as
the JSON report of the same run gives them. Every JSON line must parse on its own, as an
object whose members stand in the documented order.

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
