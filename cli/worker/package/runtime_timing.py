"""Phase stopwatch of a job: milliseconds per phase, rounded to 3 decimals."""

import time


class PhaseTimings:
    def __init__(self):
        self.phase = None
        self.started = None
        self.phases = {}

    def begin(self, name=None):
        """End the current phase (if any) and start `name` (None starts nothing)."""
        now = time.monotonic()
        if self.phase is not None:
            self.phases[self.phase] = round((now - self.started) * 1000, 3)
        self.phase = name
        self.started = now if name is not None else None

    def finish(self):
        self.begin(None)
        return dict(self.phases)
