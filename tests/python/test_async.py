# SPDX-License-Identifier: MIT
"""The asyncio calls: the event loop goes on while servers are asked; cancelling ends a batch."""
import asyncio
import os
import time

import pytest

import ostrevan


async def _ticking(coroutine, period=0.01):
    """Runs `coroutine` beside a ticker; its result and the largest gap between ticks."""
    gaps = []

    async def ticker():
        last = time.monotonic()
        while True:
            await asyncio.sleep(period)
            now = time.monotonic()
            gaps.append(now - last)
            last = now

    ticks = asyncio.create_task(ticker())
    try:
        result = await coroutine
    finally:
        ticks.cancel()
    return result, max(gaps, default=float("inf")), len(gaps)


def test_query_async_leaves_the_loop_running(servers, silent):
    answering = servers.start()
    reports, worst_gap, ticks = asyncio.run(
        _ticking(ostrevan.query_async([silent, answering], players=True, timeout=0.5)))
    assert [r.error.code if r.error else None for r in reports] == ["timeout", None]
    assert reports[1].player_list.declared_count == 3
    assert ticks >= 20 and worst_gap < 0.1, f"the loop stood still for {worst_gap:.3f} s"


def test_info_async_and_many_at_once(servers):
    targets = [servers.start() for _ in range(3)]

    async def main():
        return await asyncio.gather(*(ostrevan.info_async(t) for t in targets))

    reports = asyncio.run(main())
    assert [r.target for r in reports] == targets and all(r.ok for r in reports)


def test_each_async_yields_as_servers_end(servers, silent):
    late = servers.start("--delay", "300")
    quick = servers.start()

    async def main():
        return [r.target async for r in ostrevan.each_async([silent, late, quick], timeout=0.8)]

    order, worst_gap, _ = asyncio.run(_ticking(main()))
    assert order == [quick, late, silent]
    assert worst_gap < 0.1


def test_cancelling_the_task_ends_the_batch(silent):
    threads_before = len(os.listdir("/proc/self/task"))

    async def main():
        task = asyncio.create_task(ostrevan.query_async([silent], timeout=30))
        await asyncio.sleep(0.2)
        started = time.monotonic()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        cancelled_in = time.monotonic() - started
        # The engine and the hand-over thread end soon after, without the loop waiting.
        for _ in range(100):
            if len(os.listdir("/proc/self/task")) <= threads_before:
                break
            await asyncio.sleep(0.02)
        return cancelled_in

    assert asyncio.run(main()) < 0.1
    assert len(os.listdir("/proc/self/task")) <= threads_before, "a thread of the batch lives on"


def test_leaving_an_async_loop_early_ends_the_batch(servers, silent):
    quick = servers.start()

    async def main():
        started = time.monotonic()
        async for report in ostrevan.each_async([quick, silent], timeout=30):
            assert report.target == quick
            break
        return time.monotonic() - started

    assert asyncio.run(main()) < 2


def test_a_timeout_around_the_call_cancels_it(silent):
    async def main():
        started = time.monotonic()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(ostrevan.info_async(silent, timeout=30), 0.2)
        return time.monotonic() - started

    assert asyncio.run(main()) < 1


def test_misuse_raises_at_the_call():
    with pytest.raises(ValueError):
        asyncio.run(ostrevan.query_async("127.0.0.1:27015"))
    with pytest.raises(ValueError):
        asyncio.run(ostrevan.info_async("127.0.0.1:27015", timeout=0))
