"""Writing documents from the worker's view: snake or camel records, package objects, files
that carry their revision bytes, and the check of embedded model code."""

import dataclasses
import os
import tempfile
import traceback
from collections.abc import Mapping

import jexpy_native

from jexpy import _names

# Typed element classes of the package, by class name -> element type. None are defined.
_ELEMENT_CLASS_TO_TYPE = {}

_COLLECTIONS = ("elements", "blocks", "block_instances", "block_collections", "groups",
                "regions", "layers")


def _mapping(value, what):
    if isinstance(value, Mapping):
        return value
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        if type(value).__name__ == "ElementWrapper":
            return _mapping(value.element, what)
        return {f.name: getattr(value, f.name) for f in dataclasses.fields(value)}
    to_dict = getattr(value, "to_dict", None)
    if callable(to_dict):
        return to_dict()
    raise TypeError(f"{what} must be a mapping, got {type(value).__name__}")


def _element_to_camel(element):
    """One element (snake or camel mapping, or package object) as a camelCase mapping."""
    return {_names.to_camel(k): v for k, v in _mapping(element, "element").items()}


def _file_to_camel(file):
    return _names.rename_records("files", {"_": _mapping(file, "external file")},
                                 _names.to_camel)["_"]


def _convert_external_files(files):
    """External files (a mapping by id, or a list of records) as camelCase metadata by id and
    the revision bodies they carry (revision id -> bytes)."""
    if files is None:
        return {}, {}
    items = files.items() if isinstance(files, Mapping) else \
        ((None, f) for f in files)
    metadata, bodies = {}, {}
    for key, file in items:
        camel = _file_to_camel(file)
        file_id = camel.get("id", key)
        if "id" not in camel and key is not None:
            camel["id"] = key
        metadata[file_id] = camel
        for revision_id, data in (getattr(file, "_data_blobs", None) or {}).items():
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError(f"external file {file_id}: revision bytes of {revision_id} "
                                f"must be bytes, got {type(data).__name__}")
            bodies[revision_id] = bytes(data)
    return metadata, bodies


def _run_python_validation_in_process(code, label, root=None, file_paths=None):
    """Compile model code (never run it); the error text, or None when it compiles."""
    try:
        compile(code, f"<{label}>", "exec")
    except BaseException as exc:  # noqa: BLE001 - the compiler raises several kinds
        detail = "".join(traceback.format_exception_only(type(exc), exc)).rstrip("\n")
        return f"{label}: Python validation failed\n{detail}"
    return None


def _validate_model_code(elements):
    for element in elements:
        if element.get("type") != "model" or element.get("isDeleted"):
            continue
        if (element.get("modelType") or "python") != "python":
            continue
        code = element.get("code")
        if isinstance(code, str) and code.strip():
            error = _run_python_validation_in_process(code, f"model {element.get('id')}")
            if error:
                raise ValueError(error)


def _to_exchange(doc):
    """A whole document (snake or camel) in the exchange form of jexpy_native."""
    camel = _names.rename_document(_mapping(doc, "document"), _names.to_camel)
    if isinstance(camel.get("elements"), (list, tuple)):
        camel["elements"] = [_element_to_camel(e) for e in camel["elements"]]
    return camel


def _write_atomically(doc, output_path):
    """Write through a temporary file beside the target, so a failure leaves nothing there."""
    output_path = os.fspath(output_path)
    folder = os.path.dirname(os.path.abspath(output_path))
    fd, temp = tempfile.mkstemp(prefix=".tmp", suffix=".jex", dir=folder)
    os.close(fd)
    try:
        jexpy_native.serialize_jex(doc, temp)
        os.replace(temp, output_path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def serialize_jex(doc=None, path=None, *, name=None, output_path=None, elements=None,
                  blocks=None, block_instances=None, block_collections=None, groups=None,
                  regions=None, layers=None, dictionary=None, external_files=None,
                  charter=None, issues=None, jex_local_state=None, jex_global_state=None,
                  version_graph=None, validate_embedded_code=None):
    """Write a document, either `serialize_jex(doc, path)` with a whole document (snake or
    camel case) or from keyword parts (`output_path` required)."""
    if doc is not None:
        if path is None:
            raise TypeError("serialize_jex(doc, path) needs an output path")
        exchange = _to_exchange(doc)
        if validate_embedded_code:  # None: off, as jexpy_native
            _validate_model_code(exchange.get("elements") or [])
        _write_atomically(exchange, path)
        return
    if output_path is None:
        raise TypeError("serialize_jex() needs output_path")
    parts = dict(elements=elements, blocks=blocks, block_instances=block_instances,
                 block_collections=block_collections, groups=groups, regions=regions,
                 layers=layers)
    exchange = {"id": name, "version": "1", "source": "plotvane", "type": "drawing"}
    for key in _COLLECTIONS:
        camel = _names.to_camel(key)
        records = list(parts[key] or [])
        if key == "elements":
            exchange[camel] = [_element_to_camel(e) for e in records]
        else:
            exchange[camel] = _names.rename_records(camel, records, _names.to_camel)
    if dictionary is not None:
        exchange["dictionary"] = dictionary
    if charter is not None:
        exchange["charter"] = _names.rename_records("charter", charter, _names.to_camel)
    if issues is not None:
        exchange["issues"] = _names.rename_records("issues", list(issues), _names.to_camel)
    if jex_local_state is not None:
        exchange["localState"] = _names.rename_records("localState", jex_local_state,
                                                       _names.to_camel)
    if jex_global_state is not None:
        exchange["globalState"] = _names.rename_records("globalState", jex_global_state,
                                                        _names.to_camel)
    if version_graph is not None:
        exchange["versionGraph"] = _mapping(version_graph, "version graph")
    if external_files:
        metadata, bodies = _convert_external_files(external_files)
        exchange["files"] = metadata
        if bodies:
            exchange["filesData"] = bodies
    if validate_embedded_code is None or validate_embedded_code:
        _validate_model_code(exchange["elements"])
    _write_atomically(exchange, output_path)
