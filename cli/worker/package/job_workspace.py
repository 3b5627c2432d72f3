"""The job's private workspace: safe file names, paths re-rooted into the workspace and the
small file operations of mounting."""

import os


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
