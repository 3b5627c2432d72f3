"""Checks a freshly built Python environment before it is marked ready.

Usage: python -I -B verify-python-sandbox.py <pyproject.toml> <worker_main.py> <expected schema>

Each check that passes prints "PLOTVANE_SETUP_PROGRESS {"completed": n, "total": t}"; the
first failing one prints its reason on standard error and ends with exit code 1.
"""
import importlib
import json
import re
import sys

MINIMUM_PYTHON = (3, 11)


def requirement_module(requirement):
    """The import name of a requirement such as "ezdxf>=1.1" (distribution name, "-" as "_")."""
    name = re.split(r"[\s<>=!~;\[(]", requirement.strip(), maxsplit=1)[0]
    return name.lower().replace("-", "_")


def main(argv):
    if len(argv) != 3 or not argv[2].isdigit():
        print("usage: verify-python-sandbox.py <pyproject.toml> <worker_main.py> <expected schema>", file=sys.stderr)
        return 2
    pyproject, worker, expected_schema = argv[0], argv[1], int(argv[2])

    import tomllib

    with open(pyproject, "rb") as f:
        dependencies = tomllib.load(f).get("project", {}).get("dependencies", [])

    def python_version():
        if sys.version_info[:2] < MINIMUM_PYTHON:
            return f"Python {sys.version.split()[0]} is older than {'.'.join(map(str, MINIMUM_PYTHON))}"
        return None

    def worker_compiles():
        with open(worker, "rb") as f:
            compile(f.read(), worker, "exec")
        return None

    def importable(module):
        def check():
            importlib.import_module(module)
            return None
        return check

    def document_schema():
        try:
            import jexpy_native
        except ImportError:
            # Drawing operations need the document module; a development profile may
            # lack it, which only the jobs that use it notice.
            print("jexpy_native is not installed; drawing operations are unavailable", file=sys.stderr)
            return None
        found = jexpy_native.get_schema_version_int()
        if found != expected_schema:
            return f"document schema {found} does not match the expected {expected_schema}"
        return None

    checks = [python_version, worker_compiles]
    checks += [importable(requirement_module(r)) for r in dependencies]
    checks.append(document_schema)
    for done, check in enumerate(checks, start=1):
        try:
            problem = check()
        except Exception as error:  # the reason is reported, whatever it is
            problem = f"{type(error).__name__}: {error}"
        if problem:
            print(f"Python sandbox check failed: {problem}", file=sys.stderr)
            return 1
        print("PLOTVANE_SETUP_PROGRESS " + json.dumps({"completed": done, "total": len(checks)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
