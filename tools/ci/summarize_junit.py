#!/usr/bin/env python3
"""Adds up the JUnit XML reports of every test stage and prints the closing line.

usage: summarize_junit.py REPORT_DIR STAGE_FAILURES
Prints failed test names, then 'N passed, N failed, N skipped'. A stage that failed without a
report (a build error) counts as one failure. Exits 1 when anything failed.
"""
import pathlib
import sys
import xml.etree.ElementTree as ET


def count(path):
    passed = failed = skipped = 0
    names = []
    root = ET.parse(path).getroot()
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
            names.append(f"{case.get('classname', '')} {case.get('name', '')}".strip())
        elif case.find("skipped") is not None or status in ("notrun", "disabled", "skipped"):
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped, names


def main():
    report_dir = pathlib.Path(sys.argv[1])
    stage_failures = int(sys.argv[2])
    totals = [0, 0, 0]
    failed_names = []
    for path in sorted(report_dir.glob("*.xml")):
        try:
            p, f, s, names = count(path)
        except ET.ParseError as error:
            print(f"unreadable report {path}: {error}")
            stage_failures += 1
            continue
        totals[0] += p
        totals[1] += f
        totals[2] += s
        failed_names += names
    # A failed stage whose tests all passed (a build or set-up error) still fails the run.
    failed_stages = report_dir / "failed-stages.txt"
    extra = 0
    if failed_stages.exists() and totals[1] == 0:
        extra = max(stage_failures, 1)
    for name in failed_names:
        print(f"FAILED: {name}")
    if failed_stages.exists():
        for line in failed_stages.read_text().splitlines():
            print(f"FAILED STAGE: {line}")
    failed = totals[1] + extra
    print(f"{totals[0]} passed, {failed} failed, {totals[2]} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
