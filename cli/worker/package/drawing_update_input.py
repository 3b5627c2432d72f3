"""What update_drawing accepts, the element version check, and file revision bytes."""

from collections.abc import Mapping


def normalize_drawing_update(data):
    """A state dictionary from a dict or a jexpy object."""
    import dataclasses

    if isinstance(data, dict):
        return data
    if dataclasses.is_dataclass(data) and not isinstance(data, type):
        from jexpy.serialize import _ELEMENT_CLASS_TO_TYPE, _element_to_camel

        name = type(data).__name__
        if name in _ELEMENT_CLASS_TO_TYPE or name == "ElementWrapper":
            return {"elements": [_element_to_camel(data)]}
    to_dict = getattr(data, "to_dict", None)
    if callable(to_dict):
        return to_dict()
    if hasattr(data, "elements"):
        return {"name": getattr(data, "name", None) or "plotvane-drawing",
                "elements": data.elements}
    raise TypeError(f"update_drawing() expected bytes, dict, or a jexpy object, got {type(data).__name__}")


def assert_element_versions(drawing_state, expected_versions):
    """Fail when an element the caller saw has another version in the drawing now."""
    if not expected_versions:
        return
    found = {str(e.get("id")): e.get("version") for e in (drawing_state or {}).get("elements") or []
             if isinstance(e, Mapping)}
    for element_id, version in expected_versions.items():
        element_id = str(element_id)
        if element_id in found and found[element_id] != version:
            raise ValueError(
                f"The drawing changed at elements.{element_id}: expected version {version}, "
                f"found {found[element_id]}. Inspect that record and submit a fresh update.")


def _as_mapping(file):
    import dataclasses

    if isinstance(file, Mapping):
        return file
    if dataclasses.is_dataclass(file) and not isinstance(file, type):
        return {f.name: getattr(file, f.name) for f in dataclasses.fields(file)}
    return file


def _revision_ids(file):
    revisions = file.get("revisions") if isinstance(file, Mapping) else None
    return set(revisions or {})


def external_files_with_data(state):
    """The state's external files, each carrying the bytes that filesData gives for its
    revisions (as `_data_blobs`)."""
    from jexpy.state_builder import FileWithData

    files = state.get("external_files")
    if files is None:
        files = state.get("files")
    data = state.get("filesData")
    if data is None:
        data = state.get("files_data")
    if not data:
        return files
    if files is None:
        raise ValueError("filesData references an unknown external-file revision")
    items = list(files.items()) if isinstance(files, Mapping) else list(enumerate(files))
    used = set()
    result = {} if isinstance(files, Mapping) else []
    for key, file in items:
        original_blobs = getattr(file, "_data_blobs", None) or {}
        mapping = _as_mapping(file)
        with_data = FileWithData(mapping)
        with_data._data_blobs = dict(original_blobs)
        for revision_id in _revision_ids(mapping):
            if revision_id in data:
                value = data[revision_id]
                if not isinstance(value, (bytes, bytearray, memoryview)):
                    raise TypeError("filesData revision values must be bytes")
                with_data._data_blobs[revision_id] = bytes(value)
                used.add(revision_id)
        if isinstance(result, dict):
            result[key] = with_data
        else:
            result.append(with_data)
    if set(data) - used:
        raise ValueError("filesData references an unknown external-file revision")
    return result
