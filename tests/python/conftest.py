# SPDX-License-Identifier: MIT
"""What the module's tests share: servers they start themselves, all on 127.0.0.1.

ctest passes the programs' paths in the environment: OSTREVAN_SAMPLE_SERVER (the stand-in game
server) and OSTREVAN_QUERY (the command line, whose JSON the reports are held to).
"""
import os
import socket
import subprocess

import pytest


def _free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SampleServers:
    """Starts ostrevan-sample-server processes on ports the system picks; ends them all."""

    def __init__(self, program: str) -> None:
        self._program = program
        self._running: list[subprocess.Popen] = []

    def start(self, *options: str) -> str:
        """A server with these options (`--game dayz`, `--delay 300`...): its "127.0.0.1:PORT"."""
        for _ in range(5):
            port = _free_udp_port()
            server = subprocess.Popen(
                [self._program, "--port", str(port), *options],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True)
            line = server.stdout.readline()  # its start line, or why it could not start
            if "answering" in line:
                self._running.append(server)
                return f"127.0.0.1:{port}"
            server.wait(timeout=5)  # the port was taken meanwhile: another
        raise RuntimeError(f"{self._program} did not start: {line!r}")

    def stop(self) -> None:
        for server in self._running:
            server.terminate()
        for server in self._running:
            server.wait(timeout=5)
            server.stdout.close()


@pytest.fixture
def servers():
    started = SampleServers(os.environ["OSTREVAN_SAMPLE_SERVER"])
    yield started
    started.stop()


@pytest.fixture
def silent():
    """A port held by a socket that never answers: its "127.0.0.1:PORT"."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as held:
        held.bind(("127.0.0.1", 0))
        yield f"127.0.0.1:{held.getsockname()[1]}"


@pytest.fixture
def refused():
    """A port nobody listens on (the system answers a datagram there with a refusal)."""
    return f"127.0.0.1:{_free_udp_port()}"


@pytest.fixture
def query_program():
    return os.environ["OSTREVAN_QUERY"]

