"""The job's one model output: a declaration through emit_output, or an artifact inferred
from the job's events, with an envelope naming its content, sources and inputs."""

import os

KINDS = {
    "parametric": ("application/json", "json"),
    "ifc": ("application/x-ifc", "ifc"),
    "dxf": ("application/dxf", "dxf"),
    "image": ("image/png", "png"),
    "svg": ("image/svg+xml", "svg"),
    "pdf": ("application/pdf", "pdf"),
    "table": ("application/json", "json"),
}
MODEL_FILE_LIMIT = 52428800
_READ_BLOCK = 1048576


def _shims():
    try:
        import plotvane_shims
    except ImportError:
        from jexpy.tessellate import shims as plotvane_shims
    return plotvane_shims


def is_svg_text(text):
    text = text.lstrip("\ufeff").lstrip(" \t\r\n")
    return text.startswith("<svg") or (text.startswith("<?xml") and "<svg" in text[:512])


def _file_sha256(path):
    import hashlib

    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while True:
            block = handle.read(_READ_BLOCK)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def _unmapped(value, name):
    """The model's own save method, past the job's output capture."""
    method = getattr(type(value), name, None)
    real = getattr(method, "plotvane_unmapped", None)
    return (lambda target: real(value, target)) if real else getattr(value, name)


class ModelOutputCollector:
    def __init__(self, payload, files, workspace, limit=MODEL_FILE_LIMIT, preview_limit=None):
        self.payload = payload
        self.files = files
        self.workspace = os.path.realpath(workspace)
        self.limit = limit
        self.preview_limit = preview_limit if preview_limit is not None else limit
        self.declaration = None

    def emit_output(self, value=None, *, kind, data=None, path=None, mime_type=None, filename=None):
        """Declare the job's model output (once); ignored inside model modules."""
        if _shims().plotvane_is_model_dependency_call():
            return None
        if kind not in KINDS:
            raise ValueError(f"Unsupported model output kind: {kind}")
        if self.declaration is not None:
            raise ValueError("Declare exactly one model output artifact per execution")
        self.declaration = {"value": value, "kind": kind, "data": data, "path": path,
                            "mime_type": mime_type, "filename": filename}
        return None

    # ---- bytes of a declaration ---------------------------------------------------------

    def _inside_workspace(self, path):
        path = os.fspath(path)
        if not os.path.isabs(path):
            path = os.path.join(self.workspace, path)
        resolved = os.path.realpath(path)
        if resolved != self.workspace and not resolved.startswith(self.workspace + os.sep):
            raise PermissionError("Model output must be inside the execution workspace")
        return resolved

    def _declared_bytes(self, declaration, job_globals, events, timestamp):
        kind, value = declaration["kind"], declaration["value"]
        data, path = declaration["data"], declaration["path"]
        if data is None and path is None:
            if kind == "parametric":
                data = _shims().plotvane_tessellate_to_buffer_json(value)
            elif kind == "table":
                import json

                records = value.to_dict(orient="records") if hasattr(value, "to_dict") else value
                data = json.dumps(records, allow_nan=False)
            elif isinstance(value, (str, bytes, bytearray, memoryview)):
                data = value
            elif kind in ("ifc", "dxf"):
                target = os.path.join(self.workspace, f"declared-output.{kind}")
                if kind == "dxf" and hasattr(value, "saveas"):
                    _unmapped(value, "saveas")(target)
                elif kind == "ifc" and hasattr(value, "write"):
                    _unmapped(value, "write")(target)
                else:
                    raise ValueError(f"{kind} output requires bytes, a path, or a writable model")
                path = target
        if path is not None:
            resolved = self._inside_workspace(path)
            if os.path.getsize(resolved) > self.limit:
                raise ValueError("Model output exceeds the artifact size limit")
            with open(resolved, "rb") as handle:
                data = handle.read()
        if isinstance(data, str):
            data = data.encode("utf-8")
        if isinstance(data, (bytearray, memoryview)):
            data = bytes(data)
        if not isinstance(data, bytes):
            raise ValueError("Model output requires bytes or a workspace file")
        if kind == "ifc":
            preview_source = os.path.join(self.workspace, "declared-preview.ifc")
            with open(preview_source, "wb") as handle:
                handle.write(data)
            preview = _shims().plotvane_collect_ifc_preview(job_globals, preview_source,
                                                            self.preview_limit)
            if preview is not None:
                events.append({"type": "preview", "content": preview, "timestamp": timestamp})
        return data

    # ---- the artifact -------------------------------------------------------------------

    def _infer(self, events, output_path, kind):
        for event in reversed(events):
            if event.get("type") == "modelFile":
                import base64

                return event.get("format"), base64.b64decode(event.get("dataBase64") or "")
        if kind == "ifc" and output_path and os.path.isfile(output_path):
            with open(output_path, "rb") as handle:
                return "ifc", handle.read()
        for event in reversed(events):
            if event.get("type") == "preview":
                content = event.get("content") or ""
                return ("svg" if is_svg_text(content) else "parametric"), content.encode("utf-8")
        return None, None

    def envelope(self, kind, data, mime_type=None, filename=None):
        import hashlib
        import json
        import platform

        default_mime, extension = KINDS[kind]
        sources = json.dumps({"code": self.payload.get("code") or "",
                              "modules": self.payload.get("modelModules") or []},
                             sort_keys=True, ensure_ascii=False, separators=(",", ":"))
        return {
            "version": 1, "kind": kind, "renderer": kind,
            "mimeType": mime_type or default_mime, "format": extension,
            "filename": os.path.basename(str(filename)) if filename else f"model-output.{extension}",
            "contentHash": hashlib.sha256(data).hexdigest(),
            "sourceFingerprint": hashlib.sha256(sources.encode("utf-8")).hexdigest(),
            "inputFingerprints": {str(file_id): _file_sha256(entry["path"])
                                  for file_id, entry in (self.files or {}).items()},
            "runtime": {"python": platform.python_version(), "contractVersion": 1},
            "status": "fresh",
        }

    def collect(self, events, job_globals, output_path, model_output_kind, timestamp):
        """The artifact event of the job, or None; removes or adds preview events."""
        if model_output_kind == "none":
            events[:] = [e for e in events if e.get("type") not in ("preview", "artifact", "modelFile")]
            return None
        declaration = self.declaration
        mime_type = filename = None
        if declaration is not None:
            kind = declaration["kind"]
            data = self._declared_bytes(declaration, job_globals, events, timestamp)
            mime_type, filename = declaration["mime_type"], declaration["filename"]
        else:
            kind, data = self._infer(events, output_path, model_output_kind)
            if kind is None:
                return None
            if kind not in KINDS:
                raise ValueError(f"Unsupported model output kind: {kind}")
        limit = self.preview_limit if kind == "parametric" else self.limit
        if not data or len(data) > limit:
            raise ValueError("Model output is empty or exceeds the artifact size limit")
        event = {"type": "artifact",
                 "content": data.decode("utf-8", errors="replace") if kind == "parametric" else "Model output",
                 "timestamp": timestamp, "envelope": self.envelope(kind, data, mime_type, filename)}
        if kind != "parametric":
            import base64

            event["dataBase64"] = base64.b64encode(data).decode("ascii")
        if kind in ("parametric", "svg"):
            events[:] = [e for e in events if e.get("type") != "preview"]
        return event
