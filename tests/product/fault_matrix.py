#!/usr/bin/python3
"""The fault matrix: each case runs the real product through one fault and checks that no
finished activity was lost and none stored twice on the server. Cases are the `CASES` lists of
every fault_*.py beside this file (see harness.Case); each runs in a fresh Lab. The table
(case, activities expected, received, lost, duplicated) is printed at the end; the exit status is
1 when any case lost, duplicated or invented an activity, or failed to run.

usage: fault_matrix.py PROGRAMS [--long] [--cases 4,5,...] [--list] [--markdown FILE]
    PROGRAMS: --trellivo P --focus-probe P --machine-tag P --server P --test-window P --source DIR
    --long      the long cases as well (minutes each); the test command runs the short ones
    --cases     only these case numbers, long or short
    --markdown  also write the table as a Markdown table to FILE
"""
import argparse
import glob
import importlib.util
import os
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402


def registered_cases():
    cases = []
    for path in sorted(glob.glob(os.path.join(HERE, "fault_*.py"))):
        if os.path.abspath(path) == os.path.abspath(__file__):
            continue
        name = os.path.splitext(os.path.basename(path))[0]
        cases_file = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(cases_file)
        cases_file.loader.exec_module(module)
        cases += getattr(module, "CASES", [])
    numbers = [case.number for case in cases]
    duplicates = {n for n in numbers if numbers.count(n) > 1}
    if duplicates:
        raise SystemExit("case numbers registered twice: %s" % sorted(duplicates))
    return sorted(cases, key=lambda case: case.number)


def run_case(programs, case):
    label = "%d %s" % (case.number, case.title)
    started = time.monotonic()
    try:
        with harness.Lab(programs, label) as lab:
            row = case.run(lab)
    except BaseException as e:
        if isinstance(e, KeyboardInterrupt):
            raise
        traceback.print_exc()
        row = harness.Tally(label, 0, 0, 0, 0, 0, "error: %s" % (str(e).splitlines() or [repr(e)])[0])
    row = row._replace(case=label)
    print("case %s: %.0f s" % (label, time.monotonic() - started), flush=True)
    return row


def write_markdown(rows, path):
    with open(path, "w") as out:
        out.write("| case | activities expected | received | lost | duplicated | notes |\n")
        out.write("|---|---|---|---|---|---|\n")
        for row in rows:
            out.write("| %s | %d | %d | %d | %d | %s |\n" % (row.case, row.expected, row.received, row.lost,
                                                            row.duplicated, row.notes.replace("|", "\\|")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    harness.Programs.add_arguments(parser)
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--cases", help="comma-separated case numbers")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--markdown")
    args = parser.parse_args()
    cases = registered_cases()
    if args.cases:
        wanted = {int(n) for n in args.cases.split(",") if n.strip()}
        unknown = wanted - {case.number for case in cases}
        if unknown:
            raise SystemExit("no such case: %s" % sorted(unknown))
        cases = [case for case in cases if case.number in wanted]
    elif not args.long:
        cases = [case for case in cases if not case.long]
    if args.list:
        for case in cases:
            print("%d %s%s" % (case.number, case.title, " (long)" if case.long else ""))
        return 0
    programs = harness.Programs.from_args(args)
    rows = [run_case(programs, case) for case in cases]
    good = harness.print_table(rows)
    if args.markdown:
        write_markdown(rows, args.markdown)
    return 0 if good and rows else 1


if __name__ == "__main__":
    sys.exit(main())
