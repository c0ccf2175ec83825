# SPDX-License-Identifier: MIT
"""ostrevan.each: reports as servers end, a loop left early, Ctrl+C."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import ostrevan


def test_reports_come_as_their_servers_end(servers, silent):
    late = servers.start("--delay", "400")
    quick = servers.start()
    refused_at_once = "127.0.0.1:abc"
    order = [r.target for r in ostrevan.each([silent, late, quick, refused_at_once], timeout=1)]
    assert order.index(quick) < order.index(late) < order.index(silent)
    assert order.index(refused_at_once) < order.index(late)
    assert sorted(order) == sorted([silent, late, quick, refused_at_once])


def test_leaving_the_loop_ends_the_batch_at_once(servers, silent):
    quick = servers.start()
    threads_before = len(os.listdir("/proc/self/task"))
    started = time.monotonic()
    for report in ostrevan.each([quick, silent], timeout=30):
        assert report.target == quick
        break
    assert time.monotonic() - started < 2, "the silent server's 30 s were waited for"
    assert len(os.listdir("/proc/self/task")) == threads_before, "the engine's thread lives on"


def test_the_engine_waits_with_the_gil_released(silent):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        ostrevan.query([silent], timeout=0.5)
    finally:
        stop.set()
        thread.join()
    assert len(ticks) >= 20, f"another thread ran only {len(ticks)} times in half a second"


def test_ctrl_c_ends_a_query_at_once(silent):
    # A program of its own, so that its SIGINT is the one Python turns into KeyboardInterrupt.
    program = textwrap.dedent(f"""
        import sys, time, ostrevan
        print("asking", flush=True)
        started = time.monotonic()
        try:
            ostrevan.query([{silent!r}], timeout=30)
        except KeyboardInterrupt:
            print(f"interrupted after %.2f s" % (time.monotonic() - started), flush=True)
            sys.exit(0)
        sys.exit(1)
        """)
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True,
                             env=os.environ)
    try:
        assert child.stdout.readline() == "asking\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=5)
    finally:
        child.kill()
    assert child.returncode == 0, out
    seconds = float(out.split()[2])
    assert seconds < 1.5, out
