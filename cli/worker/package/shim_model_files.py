"""Model files of ifcopenshell and ezdxf: collecting the file a job produced as a
modelFile event, and output captures that copy every IFC or DXF file the code saves to the
model output path (live, with path mapping, and as source texts for generated preludes)."""

import os
import time

_MODEL_MIME = {"ifc": "application/x-ifc", "dxf": "application/dxf"}


def _model_candidates(job_globals, kind):
    found = []
    for value in list(job_globals.values()):
        cls = type(value)
        module = getattr(cls, "__module__", "") or ""
        if kind == "ifc":
            if hasattr(value, "write") and cls.__name__ == "file" and module.startswith("ifcopenshell"):
                found.append(value)
        elif hasattr(value, "saveas") and hasattr(value, "modelspace") and module.startswith("ezdxf"):
            found.append(value)
    return found


def plotvane_collect_model_file(job_globals, kind, output_path, limit=0, timestamp=None):
    upper = kind.upper()
    candidates = _model_candidates(job_globals, kind)
    if candidates and output_path and not os.path.exists(output_path):
        os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
        last = candidates[-1]
        (last.write if kind == "ifc" else last.saveas)(output_path)
    if not output_path or not os.path.isfile(output_path):
        raise RuntimeError(f"{upper} Python script did not produce an output file.")
    size = os.path.getsize(output_path)
    if size == 0:
        raise RuntimeError(f"{upper} Python script produced an empty file.")
    if limit and limit > 0 and size > limit:
        raise RuntimeError(f"{upper} Python script produced a file that exceeds the remote sandbox limit.")
    with open(output_path, "rb") as handle:
        data = handle.read()
    import base64

    stamp = timestamp() if timestamp else int(time.time() * 1000)
    return {"type": "modelFile", "timestamp": stamp, "format": kind, "mimeType": _MODEL_MIME[kind],
            "filename": f"python-model.{kind}", "content": f"Generated {upper} file ({len(data)} bytes)",
            "dataBase64": base64.b64encode(data).decode("ascii")}


def _capturing(real, output_path, mapper, default_to_output):
    def write(self, filename=None, *args, **kwargs):
        if filename is None and default_to_output:
            filename = output_path
        mapped = mapper(filename) if mapper else filename
        mapped = os.fspath(mapped)
        folder = os.path.dirname(os.path.abspath(mapped))
        os.makedirs(folder, exist_ok=True)
        result = real(self, mapped, *args, **kwargs)
        if os.path.abspath(mapped) != os.path.abspath(output_path):
            os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
            real(self, output_path, *args, **kwargs)
        return result

    # The collector writes its own declared file inside the workspace and must not be
    # re-rooted a second time.
    write.plotvane_unmapped = real
    return write


def plotvane_install_ifc_output_capture(output_path, mapper=None):
    if not output_path:
        return
    try:
        import ifcopenshell
    except Exception:
        return
    cls = getattr(ifcopenshell, "file", None)
    if cls is None or getattr(cls, "_plotvane_write_patched", False):
        return
    cls.write = _capturing(cls.write, output_path, mapper, True)
    cls._plotvane_write_patched = True


def plotvane_install_dxf_output_capture(output_path, mapper=None):
    if not output_path:
        return
    try:
        from ezdxf.document import Drawing
    except Exception:
        return
    if getattr(Drawing, "_plotvane_saveas_patched", False):
        return
    Drawing.saveas = _capturing(Drawing.saveas, output_path, mapper, False)
    Drawing._plotvane_saveas_patched = True


_CAPTURE_SNIPPET = '''\
def _install_{kind}_output_capture():
    try:
        {import_line}
    except Exception:
        return
    if getattr({cls}, "{marker}", False):
        return
    real = {cls}.{method}

    def captured(self, filename=None, *args, **kwargs):
        output_path = globals().get("PLOTVANE_MODEL_OUTPUT_PATH") or ""
        if filename is None:
            filename = output_path
        os.makedirs(os.path.dirname(os.path.abspath(filename)), exist_ok=True)
        result = real(self, filename, *args, **kwargs)
        if output_path and os.path.abspath(filename) != os.path.abspath(output_path):
            os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
            real(self, output_path, *args, **kwargs)
        return result

    {cls}.{method} = captured
    {cls}.{marker} = True


_install_{kind}_output_capture()
'''

IFC_OUTPUT_CAPTURE_SNIPPET = _CAPTURE_SNIPPET.format(
    kind="ifc", import_line="import ifcopenshell", cls="ifcopenshell.file", method="write",
    marker="_plotvane_write_patched")
DXF_OUTPUT_CAPTURE_SNIPPET = _CAPTURE_SNIPPET.format(
    kind="dxf", import_line="from ezdxf.document import Drawing", cls="Drawing", method="saveas",
    marker="_plotvane_saveas_patched")
