"""The job's private workspace: safe file names, paths re-rooted into the workspace and the
small file operations of mounting."""

import os

_NAME_LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_"


def make_temp_folder(prefix):
    """What tempfile.mkdtemp(prefix=prefix) makes, in $TMPDIR when that takes it, without
    importing tempfile (with shutil and random, slow to import)."""
    folder = os.environ.get("TMPDIR")
    if folder:
        folder = os.path.abspath(folder)
        for _ in range(100):
            name = "".join(_NAME_LETTERS[b % len(_NAME_LETTERS)] for b in os.urandom(8))
            path = os.path.join(folder, prefix + name)
            try:
                os.mkdir(path, 0o700)
            except FileExistsError:
                continue
            except OSError:
                break  # tempfile looks further, or fails as it does
            return path
    import tempfile

    return tempfile.mkdtemp(prefix=prefix)


def safe_name(value, fallback):
    import re

    text = str(value) if value not in (None, "") else str(fallback)
    text = text.replace("/", "_").replace("\\", "_")
    text = re.sub(r"[^A-Za-z0-9._-]+", "_", text).strip("._")[:160]
    return text or fallback


def sandbox_path(path, workspace):
    path = os.fspath(path)
    if not os.path.isabs(path):
        return os.path.join(workspace, path)
    rest = os.path.splitdrive(path)[1].lstrip("/\\")
    return os.path.join(workspace, rest)


def link_or_copy(source, mount):
    try:
        os.symlink(source, mount)
        return
    except OSError:
        pass
    try:
        import shutil

        shutil.copyfile(source, mount)
        return
    except OSError:
        pass
    empty_file(mount)


def empty_file(path):
    with open(path, "wb"):
        pass


def is_inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()
