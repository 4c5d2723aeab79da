"""A clock for tests: it stands still until the test moves it."""


class Clock:
    """Callable like time.time; `clock.now += 30` moves it on."""

    def __init__(self, now: float = 1_750_000_000.0) -> None:
        self.now = now

    def __call__(self) -> float:
        return self.now
