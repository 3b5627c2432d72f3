"""The job's events and diagnostics: UTC timestamps, event records, the alarm's timeout, the coalescing of
adjacent output writes and the capped streams that turn the code's output into events."""

import os
import sys

IS_DEV = os.environ.get("PYTHON_SANDBOX_DEV", "").strip().lower() in ("1", "true", "yes")

MAX_STDIO_BYTES = 256000
_COALESCE_CHARS = 65536
TIMEOUT_TEXT = "Python job exceeded the remote sandbox runtime limit."


class JobTimeout(TimeoutError):
    """The job's alarm: never taken for a failed guard installation."""


def dev(text):
    if IS_DEV:
        try:
            sys.__stderr__.write(f"[DEV] {text}\n")
            sys.__stderr__.flush()
        except Exception:
            pass


def utc_timestamp():
    # Through time alone: datetime takes milliseconds to import, and most jobs emit nothing.
    import time

    now = time.time_ns()
    seconds, nanoseconds = divmod(now, 1_000_000_000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + f".{nanoseconds // 1_000_000:03d}Z"


def new_event(event_type, **fields):
    return {"type": event_type, "timestamp": utc_timestamp(), **fields}


def append_event(events, event):
    if event.get("type") in ("stdout", "stderr") and events:
        last = events[-1]
        if (last.get("type") == event["type"] and last["timestamp"][:19] == event["timestamp"][:19]
                and len(last["content"]) + len(event["content"]) <= _COALESCE_CHARS):
            last["content"] += event["content"]
            return
    events.append(event)


class BoundedStream:
    """A text stream that turns writes into events, capped per stream in UTF-8 bytes."""

    encoding = "utf-8"
    errors = "replace"

    def __init__(self, event_type, emit):
        self.event_type = event_type
        self.emit = emit
        self.total = 0
        self.truncated = False

    def _truncation(self):
        if not self.truncated:
            self.truncated = True
            self.emit(new_event("error", content=f"{self.event_type} output truncated."))

    def write(self, text):
        if not text:
            return 0
        text = str(text)
        if self.total >= MAX_STDIO_BYTES:
            self._truncation()
            return len(text)
        data = text.encode("utf-8", errors="replace")
        remaining = MAX_STDIO_BYTES - self.total
        cut = len(data) > remaining
        if cut:
            data = data[:remaining]
        self.total += len(data)
        self.emit(new_event(self.event_type, content=data.decode("utf-8", errors="replace")))
        if cut:
            self._truncation()
        return len(text)

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def flush(self):
        pass

    def isatty(self):
        return False

    def writable(self):
        return True

    def readable(self):
        return False
