import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = HERE.parent / "package"
STAND_INS = HERE / "stand_ins"
JEXPY_TESTS = HERE.parents[2] / "packages" / "jexpy-native" / "tests"

sys.path.insert(0, str(HERE / "support"))
sys.path.insert(0, str(PACKAGE))
sys.path.append(str(STAND_INS))  # the CAD libraries and typst as stand-ins

# In a sanitized build the suite runs with the sanitizer runtimes preloaded (set by the
# build); every interpreter it starts may import the sanitized module and needs them too.
SANITIZER_ENV = {k: os.environ[k] for k in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
                 if k in os.environ}


@pytest.fixture(autouse=True)
def sanitizer_env_for_handler_children(monkeypatch):
    """The handler's worker child gets an allow-listed environment: add the preload to it."""
    handler = sys.modules.get("handler")
    if SANITIZER_ENV and handler is not None:
        own = handler._child_environment
        monkeypatch.setattr(handler, "_child_environment", lambda limit: {**own(limit), **SANITIZER_ENV})


def child_env(tmp, stand_ins=True, extra=None):
    """An environment for a fresh interpreter: the package, the stand-ins (optional) and
    the caller's jexpy path; HOME and the temporary folder inside `tmp`."""
    paths = [str(PACKAGE)] + ([str(STAND_INS)] if stand_ins else [])
    paths += [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    home = pathlib.Path(tmp) / "home"
    temp = pathlib.Path(tmp) / "tmp"
    home.mkdir(exist_ok=True)
    temp.mkdir(exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": os.pathsep.join(paths),
           "HOME": str(home), "TMPDIR": str(temp), "PYTHONDONTWRITEBYTECODE": "1",
           "LANG": "C.UTF-8", **SANITIZER_ENV}
    env.update(extra or {})
    return env


def run_child(code, tmp, stand_ins=True, env=None, cwd=None, timeout=60, input=None):
    """Run `code` in a fresh interpreter; its last stdout line is JSON and is returned."""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=child_env(tmp, stand_ins, env), cwd=cwd or tmp, timeout=timeout,
                          input=input)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.fixture
def tmp(tmp_path):
    base = os.environ.get("WORKER_TEST_TMP")
    if base:
        os.makedirs(base, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=base) as d:
            yield pathlib.Path(d)
    else:
        yield tmp_path


# The worker started as the command-line tool starts it: isolated mode, the bootstrap, the
# package folder as working folder, an allow-listed environment, and a venv made with
# --system-site-packages whose site-packages reach jexpy (and the stand-ins) by a .pth file.
BOOTSTRAP = ("import sys; sys.path.insert(0, sys.argv[1]); p = sys.argv[0] = sys.argv[2]; "
             "m = sys.modules['__main__'] = type(sys)('__main__'); m.__file__ = p; "
             "exec(compile(open(p, 'rb').read(), p, 'exec'), m.__dict__)")


@pytest.fixture(scope="session")
def worker_python(tmp_path_factory):
    venv = tmp_path_factory.mktemp("worker-venv") / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
                   check=True)
    python = venv / "bin" / "python"
    site = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                          capture_output=True, text=True, check=True).stdout.strip()
    paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p] + [str(STAND_INS)]
    pathlib.Path(site, "plotvane-test.pth").write_text("\n".join(os.path.abspath(p) for p in paths) + "\n")
    return str(python)


class WorkerRun:
    def __init__(self, proc):
        self.proc = proc
        self.code = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr.decode("utf-8", "replace")

    @property
    def response(self):
        return json.loads(self.stdout.decode("utf-8"))


def worker_env(tmp, extra=None):
    temp = pathlib.Path(tmp) / "tmp"
    temp.mkdir(exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TMPDIR": str(temp),
           "PYTHON_SANDBOX_CHILD": "1", "AWS_EC2_METADATA_DISABLED": "true", "PYTHON_SANDBOX_DEV": "1",
           "OMP_NUM_THREADS": "4", **SANITIZER_ENV}
    env.update(extra or {})
    return env


def start_worker(python, tmp, args=(), env=None):
    return subprocess.Popen([python, "-I", "-B", "-u", "-c", BOOTSTRAP, str(PACKAGE),
                             str(PACKAGE / "worker_main.py"), *args],
                            cwd=str(PACKAGE), env=worker_env(tmp, env), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run_worker(python, tmp, stdin, args=(), env=None, timeout=120):
    if isinstance(stdin, (dict, list)):
        stdin = json.dumps(stdin).encode("utf-8")
    proc = start_worker(python, tmp, args, env)
    out, err = proc.communicate(stdin, timeout=timeout)
    proc.stdout, proc.stderr = out, err
    return WorkerRun(proc)
