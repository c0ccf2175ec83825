#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python module's figures, each beside its floor measured in the same run, as the
benchmark programs' tables (bench/BenchTable.h) give theirs.

    PYTHONPATH=build/bench/python bench/python-bench.py STAND_INS QUERY [--quick] [--markdown FILE]

STAND_INS is ostrevan-stand-ins (10,000 servers on 127.0.0.1 in a process of their own), QUERY
the command line. The floor of a list is the command line's whole process over the same list
(`--format json -f LIST`, its output read whole) plus building the same dataclasses from
mappings prepared beforehand; the floor of one server the command line's process for it.
"""
import json
import math
import statistics
import subprocess
import sys
import time

import ostrevan

SERVERS = 10000
SETTLED_WITHIN = 0.05


def summarize(samples):
    ordered = sorted(samples)
    at = lambda fraction: ordered[int(fraction * (len(ordered) - 1) + 0.5)]
    return at(0.5), at(0.1), at(0.9)


def uncertainty(ratios):
    """The median's half-width as a share of it, as RatioUncertainty in BenchTable.h."""
    if len(ratios) < 3:
        return 1
    median, low, high = summarize(ratios)
    sigma = (high - low) / 2.56
    return 1.96 * math.sqrt(2) * 1.25 * sigma / math.sqrt(len(ratios)) / median


def run_pairs(min_pairs, max_pairs, measure, floor):
    values, floors, ratios = [], [], []
    for pair in range(max_pairs):
        if pair >= min_pairs and uncertainty(ratios) <= SETTLED_WITHIN:
            break
        values.append(measure())
        floors.append(floor())
        ratios.append(values[-1] / floors[-1])
    return values, floors, ratios


def timed(call):
    started = time.perf_counter()
    call()
    return (time.perf_counter() - started) * 1000


def command_line(query, *args):
    run = subprocess.run([query, "--format", "json", *args], stdout=subprocess.PIPE)
    return run.stdout


def row(figure, values, floor_name, floors, ratios, goal, limit):
    median_ratio = summarize(ratios)[0]
    unsure = uncertainty(ratios)
    _, low, high = summarize(ratios)
    verdict = ("yes" if median_ratio <= limit else "NO") if unsure <= SETTLED_WITHIN else (
        f"unsettled (± {unsure * 100:.0f} %)")
    value, value_low, value_high = summarize(values)
    return (f"| {figure} | {value:.1f} ms | {value_low:.1f} ms – {value_high:.1f} ms | "
            f"{floor_name} | {summarize(floors)[0]:.1f} ms | "
            f"{median_ratio:.2f} × ({low:.2f} – {high:.2f}, {len(ratios)} pairs) | {goal} | "
            f"{verdict} |"), median_ratio <= limit


def main():
    args = sys.argv[1:]
    markdown = None
    if "--markdown" in args:
        at = args.index("--markdown")
        markdown = args[at + 1]
        del args[at:at + 2]
    quick = "--quick" in args
    stand_ins, query = [a for a in args if a != "--quick"]

    servers = subprocess.Popen([stand_ins, str(SERVERS)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    rows, notes, all_met = [], [], True
    try:
        list_file = servers.stdout.readline().strip()
        with open(list_file) as lines:
            targets = lines.read().split()
        assert len(targets) == SERVERS, list_file

        # The mappings the floor builds from: the command line's own reports of these servers.
        prepared = [json.loads(line) for line in command_line(query, "-f", list_file).splitlines()]
        answered = []

        def module_list():
            reports = ostrevan.query(targets)
            answered.append(sum(r.ok for r in reports))

        def floor_list():
            command_line(query, "-f", list_file)
            return [ostrevan.report_from(values) for values in prepared]

        values, floors, ratios = run_pairs(
            5 if quick else 11, 21 if quick else 61, lambda: timed(module_list),
            lambda: timed(floor_list))
        text, met = row("10,000 servers answering: `ostrevan.query`", values,
                        "`ostrevan-query --format json -f LIST` + their dataclasses built",
                        floors, ratios, "≤ 1.3 × floor", 1.3)
        met = met and min(answered) == SERVERS
        rows.append(text)
        all_met = all_met and met
        notes.append(f"10,000 answering servers: at least {min(answered)} reported answered by "
                     f"the module in every run")

        one = targets[0]
        values, floors, ratios = run_pairs(
            21 if quick else 51, 101 if quick else 301, lambda: timed(lambda: ostrevan.info(one)),
            lambda: timed(lambda: command_line(query, one)))
        text, met = row("one server: `ostrevan.info`", values,
                        "`ostrevan-query --format json ADDRESS`, whole process", floors, ratios,
                        "≤ 2 × floor", 2)
        rows.append(text)
        all_met = all_met and met
    finally:
        servers.stdin.close()
        servers.wait(timeout=30)

    table = ["", "| figure | median | p10 – p90 | floor | floor median | ratio | goal | met |",
             "|---|---|---|---|---|---|---|---|", *rows, "",
             "every goal met" if all_met else "some goals missed (see NO above)"]
    print("\n".join(table))
    for note in notes:
        print(note)
    if markdown:
        with open(markdown, "w") as out:
            out.write("\n".join(table) + "\n")
            if notes:
                out.write("\nThe run also printed:\n\n" + "".join(f"- {n}\n" for n in notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
