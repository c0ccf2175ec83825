# SPDX-License-Identifier: MIT
"""Ask game servers for their state over Valve's server query protocol (A2S).

    >>> import ostrevan
    >>> report = ostrevan.info("127.0.0.1:27015")
    >>> report.name, report.players, report.max_players
    ('Остреван: пробный сервер', 3, 16)

`info` asks one server, `query` a list of any length (the reports in the list's order), and
`each` yields each server's report as that server ends; `info_async`, `query_async` and
`each_async` are the same for asyncio. The engine runs on a thread of its own and the GIL is
released while it waits, so other threads, and the event loop, go on meanwhile.

A server's fault (silent, refused, a broken reply, a bad address) is its report's `error`,
never an exception. Exceptions are for the caller's misuse (ValueError: a bad timeout, one text
where a list is wanted; TypeError: a target that is no text) and for what the system refuses
(RuntimeError: no socket for the batch). Ctrl+C (KeyboardInterrupt), leaving an `each` loop
early and cancelling a task all end the batch at once.
"""
from __future__ import annotations

import asyncio
import threading
from typing import AsyncIterator, Iterable, Iterator, Optional

from . import _ostrevan
from .report import (ArmaTags, BlobError, BohemiaMod, Difficulty, DifficultyFlags, Dlc, Error,
                     Hint, LongLat, Mod, Player, PlayerList, Report, Rule, RuleList, Ship, report_from)

__all__ = [
    "info", "query", "each", "info_async", "query_async", "each_async",
    "Report", "Error", "Hint", "Mod", "Ship", "ArmaTags", "LongLat", "PlayerList", "Player", "RuleList",
    "Rule", "BohemiaMod", "Dlc", "Difficulty", "DifficultyFlags", "BlobError", "report_from",
]

__version__ = _ostrevan.__version__


def _start(targets: Iterable[str], timeout: float, resends: int, rate: Optional[float],
           players: bool, rules: bool, server_budget: Optional[float]) -> _ostrevan.Batch:
    """The batch, running: ValueError or TypeError here, before anything is sent."""
    if isinstance(targets, (str, bytes)):
        raise ValueError("targets is a list of 'host:port' texts, not one text")
    targets = list(targets)
    if not all(type(target) is str for target in targets):
        raise TypeError("each target is a 'host:port' text")
    return _ostrevan.Batch(targets, timeout=timeout, resends=resends, rate=rate,
                           players=players, rules=rules, server_budget=server_budget)


def _reports(batch: _ostrevan.Batch) -> Iterator[tuple[int, Report]]:
    """Each (index, report) of a running batch as its server ends; the batch is cancelled and
    its thread ended however the caller stops (the end, a break, an exception, Ctrl+C)."""
    try:
        while (ended := batch.take()) is not None:
            for index, values in ended:
                yield index, report_from(values)
    finally:
        batch.cancel()


def each(targets: Iterable[str], *, players: bool = False, rules: bool = False,
         rate: Optional[float] = None, timeout: float = 1.0, resends: int = 2,
         server_budget: Optional[float] = None) -> Iterator[Report]:
    """Ask every target; yield each server's report as soon as that server is done (so in the
    order they end, not the list's). Leaving the loop early cancels the rest of the batch.

    `timeout` is each question's bound in seconds, `resends` how many times an unanswered
    request is sent again within it, `rate` the most requests
    a second (as fast as the system takes them when None), `server_budget` a bound in seconds
    on all of one server's questions together; `players` and `rules` ask for those lists too.
    """
    batch = _start(targets, timeout, resends, rate, players, rules, server_budget)
    return (report for _, report in _reports(batch))


def query(targets: Iterable[str], *, players: bool = False, rules: bool = False,
          rate: Optional[float] = None, timeout: float = 1.0, resends: int = 2,
          server_budget: Optional[float] = None) -> list[Report]:
    """Ask every target; their reports in the targets' order (options as `each` takes them)."""
    batch = _start(targets, timeout, resends, rate, players, rules, server_budget)
    reports: list[Optional[Report]] = [None] * batch.size
    for index, report in _reports(batch):
        reports[index] = report
    return reports  # type: ignore[return-value]  # every index was reported


def info(target: str, *, timeout: float = 1.0, resends: int = 2) -> Report:
    """Ask one server for its information: its report."""
    if not isinstance(target, str):
        raise TypeError("target is one 'host:port' text")
    return query([target], timeout=timeout, resends=resends)[0]


async def each_async(targets: Iterable[str], *, players: bool = False, rules: bool = False,
                     rate: Optional[float] = None, timeout: float = 1.0,
                     resends: int = 2,
                     server_budget: Optional[float] = None) -> AsyncIterator[Report]:
    """`each` for asyncio: `async for report in ostrevan.each_async(targets)`. The event loop
    never waits on the engine: a thread of this call takes the reports and hands them to the
    loop (`call_soon_threadsafe`). Cancelling the task, or leaving the loop, cancels the batch."""
    async for _, report in _reports_async(
            _start(targets, timeout, resends, rate, players, rules, server_budget)):
        yield report


async def query_async(targets: Iterable[str], *, players: bool = False, rules: bool = False,
                      rate: Optional[float] = None, timeout: float = 1.0,
                      resends: int = 2,
                      server_budget: Optional[float] = None) -> list[Report]:
    """`query` for asyncio; cancelling the task cancels the batch."""
    batch = _start(targets, timeout, resends, rate, players, rules, server_budget)
    reports: list[Optional[Report]] = [None] * batch.size
    async for index, report in _reports_async(batch):
        reports[index] = report
    return reports  # type: ignore[return-value]


async def info_async(target: str, *, timeout: float = 1.0,
                     resends: int = 2) -> Report:
    """`info` for asyncio."""
    if not isinstance(target, str):
        raise TypeError("target is one 'host:port' text")
    return (await query_async([target], timeout=timeout, resends=resends))[0]


_END = object()  # what the hand-over thread puts last, after the batch's reports


async def _reports_async(batch: _ostrevan.Batch) -> AsyncIterator[tuple[int, Report]]:
    """Each (index, report) of a running batch, on the event loop. A thread takes the reports
    from the engine (the GIL released while it waits), makes them Reports and puts them on the
    loop's queue; an exception of the engine's is raised here."""
    loop = asyncio.get_running_loop()
    handed: asyncio.Queue = asyncio.Queue()

    def put(item: object) -> None:
        try:
            loop.call_soon_threadsafe(handed.put_nowait, item)
        except RuntimeError:
            pass  # the loop is closed: nobody waits for the rest

    def hand_over() -> None:
        try:
            while (ended := batch.take()) is not None:
                put([(index, report_from(values)) for index, values in ended])
            put(_END)
        except BaseException as failure:  # handed to the loop, raised there
            put(failure)

    taker = threading.Thread(target=hand_over, name="ostrevan-hand-over", daemon=True)
    taker.start()
    try:
        while (item := await handed.get()) is not _END:
            if isinstance(item, BaseException):
                raise item
            for index_and_report in item:
                yield index_and_report
    finally:
        # A cancelled task or a loop left early: the engine stops within milliseconds and the
        # taker then sees the end; the loop does not wait for either.
        batch.cancel()
