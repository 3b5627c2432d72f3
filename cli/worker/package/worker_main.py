"""Entry of the Python worker: one payload on standard input, one JSON response out.

The response travels on a duplicate of descriptor 1; descriptor 1 itself then points at
standard error, so nothing a job or a native library prints can corrupt the response.
The steps are in worker_process, which loads from the package's byte-code: the interpreter
compiles this script from its source at every start, so it stays this short.
"""

import time

_STARTED = time.monotonic()

import worker_process  # noqa: E402

if __name__ == "__main__":
    worker_process.run(_STARTED)
