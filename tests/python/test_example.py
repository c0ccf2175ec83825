# SPDX-License-Identifier: MIT
"""examples/python/post_state.py, run as its users run it."""
import json
import os
import pathlib
import subprocess
import sys
import time

_SCRIPT = pathlib.Path(__file__).parents[2] / "examples" / "python" / "post_state.py"


def _run(*args, timeout=10):
    return subprocess.run([sys.executable, str(_SCRIPT), *args], capture_output=True, text=True,
                          timeout=timeout, env=os.environ)


def test_one_round_posts_each_server(servers, refused):
    answering = servers.start()
    run = _run("--once", answering, refused)
    assert run.returncode == 1, run.stderr  # one did not answer
    posts = {post["server"]: post for post in map(json.loads, run.stdout.splitlines())}
    assert posts[answering]["name"] == "Остреван: пробный сервер"
    assert posts[answering]["players"] == 3 and posts[answering]["max_players"] == 16
    assert posts[refused] == {"time": posts[refused]["time"], "server": refused,
                              "error": "refused"}


def test_rounds_come_every_interval(servers):
    answering = servers.start()
    script = subprocess.Popen([sys.executable, str(_SCRIPT), "--interval", "0.3", answering],
                              stdout=subprocess.PIPE, text=True, env=os.environ)
    try:
        started = time.monotonic()
        lines = [script.stdout.readline() for _ in range(3)]
        elapsed = time.monotonic() - started
    finally:
        script.terminate()
        script.wait(timeout=5)
        script.stdout.close()
    assert all(json.loads(line)["server"] == answering for line in lines)
    assert 0.5 < elapsed < 3, f"three rounds took {elapsed:.2f} s at 0.3 s apart"
