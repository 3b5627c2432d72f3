"""Drawing updates of a job: how `update_drawing` applies document bytes or a state object
under the job's update mode, and what the updates produced so far."""

import os

from sandbox_compat import remove_tree

_PATCH_FIELD_ALIASES = {"block_instances": "blockInstances", "block_collections": "blockCollections",
                        "external_files": "files", "jex_global_state": "globalState",
                        "global_state": "globalState"}
_COLLECTION_KEYS = ("elements", "blocks", "block_instances", "block_collections", "groups",
                    "regions", "layers")


def update_mode(payload):
    """refused, merge, patch or replace, from the job's payload."""
    if payload.get("readOnly") is True or payload.get("operation") == "exportFile":
        return "refused"
    if payload.get("mergeDrawingPatch") is True:
        return "merge"
    if payload.get("emitDrawingPatch") is True:
        return "patch"
    return "replace"


def _first_key(state, *keys):
    for key in keys:
        if key in state:
            return state[key]
    return None


def _element_id(element):
    if isinstance(element, dict):
        value = element.get("id")
    else:
        value = getattr(element, "id", None)
        if value is None and hasattr(element, "element"):
            value = (getattr(element, "element") or {}).get("id")
    return "unknown" if value is None else value


class _Lazy:
    """An iterable whose items `make` gives when it is first iterated."""

    def __init__(self, make):
        self._make = make

    def __iter__(self):
        return self._make()


class DrawingJob:
    """The drawing side of one job: how updates apply and what they produced so far."""

    def __init__(self, mode, active_bytes=None, mounted_files=None, job_globals=None,
                 drawing_state=None, model_elements=None, active_file=None):
        self.mode = mode
        # Bytes, or a function that reads them when an update first needs them.
        self._active = active_bytes if callable(active_bytes) else (lambda: active_bytes)
        # A function giving the active drawing as a DocumentFile while its file is the one the
        # job started with (None otherwise): updates then merge into the file, never reading
        # the drawing whole.
        self._active_file = active_file
        self.updated = None
        # Whether the update is the active drawing with at most element rows replaced: its
        # issues are then the drawing's own.
        self.keeps_issues = True
        self.patch_fields = set()  # None once raw bytes were passed: unknown
        self.mounted_files = mounted_files if mounted_files is not None else {}
        self.job_globals = job_globals if job_globals is not None else {}
        # Read only when an update needs the drawing's elements: a lazily parsed drawing
        # stays unparsed otherwise.
        self.drawing_state = drawing_state if drawing_state is not None else {}
        # The drawing's model elements with code (or a function that reads them); None: from
        # the state.
        self._model_elements = model_elements

    @property
    def active_bytes(self):
        """The active drawing's bytes, None without a drawing."""
        return self._active() or None

    def _active_document(self):
        """The active drawing as a DocumentFile where it can be, else its bytes (None without);
        decided when first asked."""
        if not hasattr(self, "_active_doc"):
            document = self._active_file() if self._active_file is not None else None
            self._active_doc = document if document is not None else self.active_bytes
        return self._active_doc

    @property
    def model_elements(self):
        if callable(self._model_elements):
            self._model_elements = self._model_elements()
        return self._model_elements

    @property
    def was_updated(self):
        return self.updated is not None

    def _base_check(self):
        """How the first merge into the active drawing is checked: only what it writes."""
        from drawing_patch import ChangedCheck

        if self.mode != "merge" or self.updated is not None:
            return None
        if not self._active_document():
            return None
        if getattr(self, "_active_check", None) is None:
            self._active_check = ChangedCheck(self._active_document())
        return self._active_check

    def _install_models(self, state):
        from model_modules import drawing_model_modules
        from plotvane_shims import plotvane_install_model_modules

        from jexpy.serialize import _element_to_camel

        patch = [element if isinstance(element, dict) else _element_to_camel(element)
                 for element in state.get("elements") or []]

        def merged():
            # The drawing's side is read when a model module is first imported.
            elements = {}
            base = self.model_elements
            if base is None:
                base = self.drawing_state.get("elements") or []
            for element in base:
                elements[element.get("id")] = element
            for record in patch:
                elements[record.get("id")] = record
            return iter(drawing_model_modules(list(elements.values())))

        plotvane_install_model_modules(_Lazy(merged), self.job_globals)

    def update_drawing(self, data):
        """Change the job's drawing with document bytes or a state object."""
        from drawing_patch import discard_replaced, merge_drawing_patch

        if self.mode == "refused":
            raise PermissionError("Rendering and exports cannot update drawings.")
        previous_updated = self.updated
        previous = previous_updated
        if previous is None:
            previous = self._active_document() if self.mode == "merge" else self.active_bytes
        if isinstance(data, (bytes, bytearray, memoryview)):
            data = bytes(data)
            if not data:
                raise ValueError("update_drawing data cannot be empty.")
            self.patch_fields = None
            rows_only = []
            if self.mode == "merge" and self._active_document():
                result = merge_drawing_patch(previous, data, None, self._base_check(), rows_only=rows_only)
            elif self.mode == "patch" and previous_updated is not None:
                result = merge_drawing_patch(previous_updated, data)
            else:
                result = data
            self.keeps_issues = self.keeps_issues and rows_only == [True]
            discard_replaced(previous_updated, result)
            self.updated = result
            return None
        try:
            import jexpy
        except ImportError as exc:
            raise RuntimeError("update_drawing(dict) requires jexpy to be installed. "
                               "Pass pre-serialized .jex bytes instead.") from exc
        import tempfile

        from drawing_update_input import external_files_with_data, normalize_drawing_update
        from patch_validation import validate_patch_sources

        from jexpy.serialize import _validate_model_code

        # The drawing is read while the update is written and checked.
        base_check = self._base_check()
        state = normalize_drawing_update(data)
        fields = None
        if self.patch_fields is not None:
            fields = set(self.patch_fields) | {_PATCH_FIELD_ALIASES.get(k, k) for k in state}
        folder = os.environ.get("PLOTVANE_SANDBOX_TMP") or "/tmp"
        handle = tempfile.NamedTemporaryFile(suffix=".jex", dir=folder, delete=False)
        handle.close()
        try:
            self._install_models(state)
            arguments = {"name": state.get("name") or "plotvane-drawing", "output_path": handle.name}
            for key in _COLLECTION_KEYS:
                arguments[key] = state.get(key) or []
            for key in ("dictionary", "charter", "issues"):
                arguments[key] = state.get(key)
            arguments["jex_local_state"] = _first_key(state, "jex_local_state", "localState")
            arguments["jex_global_state"] = _first_key(state, "jex_global_state", "globalState")
            arguments["version_graph"] = _first_key(state, "version_graph", "versionGraph")
            try:
                arguments["external_files"] = external_files_with_data(state)
                jexpy.serialize_jex(**arguments, validate_embedded_code=False)
                given_files = arguments["external_files"]
                validate_patch_sources(arguments, self.mounted_files)
                if arguments["external_files"] and fields is not None:
                    fields.add("files")
                if given_files or arguments["external_files"]:
                    jexpy.serialize_jex(**arguments)
                else:
                    # The checks added no file and renamed no revision: the elements are the
                    # written ones in camel case, so the document written above stands and
                    # only the model code check of a full write is left.
                    _validate_model_code(arguments["elements"])
            except (ValueError, TypeError) as exc:
                ids = [_element_id(e) for e in state.get("elements") or []]
                raise ValueError(f"Invalid drawing patch elements {ids}: {exc}") from exc
            with open(handle.name, "rb") as output:
                produced = output.read()
        finally:
            remove_tree(handle.name)
        if not produced:
            raise ValueError("update_drawing serialization produced empty output.")
        base = previous if self.mode == "merge" else (previous_updated if self.mode == "patch" else None)
        rows_only = []
        result = merge_drawing_patch(base, produced, state, base_check, rows_only=rows_only) if base else produced
        self.keeps_issues = self.keeps_issues and self.mode == "merge" and rows_only == [True]
        discard_replaced(previous_updated, result)
        self.updated = result
        if fields is not None:
            self.patch_fields = fields
        return None
