#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Posts game servers' state every minute: one JSON line a server to standard output.

    post_state.py 127.0.0.1:27015 192.0.2.7:27016           # every minute, until Ctrl+C
    post_state.py --interval 10 127.0.0.1:27015              # every ten seconds
    post_state.py --once 127.0.0.1:27015                     # once, then end

Each line holds the time, the server and what a dashboard shows of it: its name, map and
players, or the error that says why it did not answer. Pipe it to whatever posts it on
(`| curl --data-binary @- ...`, a chat hook, a log). The status is 0 when every server
answered the last round, 1 when any did not.
"""
import argparse
import asyncio
import datetime
import json
import sys

import ostrevan


def state(report: ostrevan.Report) -> dict:
    """What a post says of one server."""
    posted = {"time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
              "server": report.target}
    if report.error:
        return posted | {"error": report.error.code}
    return posted | {"name": report.name, "map": report.map, "players": report.players,
                     "max_players": report.max_players, "ping_ms": report.ping_ms}


async def post_rounds(targets: list[str], interval: float, once: bool) -> int:
    while True:
        started = asyncio.get_running_loop().time()
        all_answered = True
        async for report in ostrevan.each_async(targets):
            print(json.dumps(state(report), ensure_ascii=False), flush=True)
            all_answered = all_answered and report.ok
        if once:
            return 0 if all_answered else 1
        await asyncio.sleep(max(0.0, started + interval - asyncio.get_running_loop().time()))


def main() -> int:
    parser = argparse.ArgumentParser(description="Posts game servers' state every minute.")
    parser.add_argument("servers", nargs="+", metavar="HOST:PORT")
    parser.add_argument("--interval", type=float, default=60, metavar="SECONDS",
                        help="seconds from one round's start to the next (default 60)")
    parser.add_argument("--once", action="store_true", help="one round, then end")
    options = parser.parse_args()
    try:
        return asyncio.run(post_rounds(options.servers, options.interval, options.once))
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
