"""Container build step: requirement files of the cloud function's image, with a local
checkout of jexpy pointed at the copy exported beside them."""

import os
import re
import sys

_LOCAL_JEXPY = re.compile(r"(?:-e\s+)?(?:.*[/\\])jexpy[/\\]?", re.IGNORECASE)
_NAMED_JEXPY = re.compile(r"^(?:-e\s+)?jexpy(?:\[[^]]+\])?(?=\s*(?:[<>=!~@;#]|$))", re.IGNORECASE)
_LOCAL_COPY = "./_local_jex/packages/jexpy"


def _blocks(lines):
    """A line and the lines after it while each, right-trimmed, ends in a backslash (so a
    pinned requirement keeps its --hash continuation lines)."""
    blocks, current = [], []
    for line in lines:
        current.append(line)
        if not line.rstrip().endswith("\\"):
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    return blocks


def prepare_requirements(root):
    with open(os.path.join(root, "requirements.txt"), encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    blocks, package_blocks = [], []
    for block in _blocks(lines):
        first = block[0].strip()
        is_package = False
        if _LOCAL_JEXPY.fullmatch(first):
            if not os.path.isfile(os.path.join(root, "_local_jex", "packages", "jexpy", "pyproject.toml")):
                raise RuntimeError("Local jexpy was exported without its container build sources. Prepare the "
                                   "local JEX checkout for development, or published Python sources for production.")
            block = [_LOCAL_COPY, *block[1:]]
            is_package = True
        elif _NAMED_JEXPY.search(first):
            is_package = True
        blocks.append(block)
        if is_package:
            package_blocks.append(block)
    if not package_blocks:
        raise RuntimeError("The Python sandbox requirements do not include jexpy.")
    target = os.path.join(root, "requirements-docker.txt")
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\n".join(line for block in blocks for line in block) + "\n")
    with open(os.path.join(root, "requirements-docker-jexpy.txt"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(line for block in package_blocks for line in block) + "\n")
    return target


if __name__ == "__main__":
    print(prepare_requirements(os.getcwd()))
    sys.exit(0)
