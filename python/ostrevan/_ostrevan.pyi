# SPDX-License-Identifier: MIT
# The extension's interface, as ostrevan/__init__.py uses it.
from typing import Any, Optional

__version__: str

class Batch:
    """A batch of queries, asking from its making on a thread of its own."""

    def __init__(self, targets: list[str], *, timeout: float = 1.0, resends: int = 2,
                 rate: Optional[float] = None, players: bool = False, rules: bool = False,
                 server_budget: Optional[float] = None) -> None: ...
    @property
    def size(self) -> int:
        """How many targets it asks."""
    def take(self) -> Optional[list[tuple[int, dict[str, Any]]]]:
        """What ended since the last call, as (index, mapping) pairs, or None at the end."""
    def cancel(self) -> None:
        """Ends the batch within milliseconds."""
