"""Checks of a drawing update's sources before it is written: model code compiles and doc
text compiles with Typst against the update's files (its PDF becomes a file of the update)."""

import hashlib
import os
import re
import tempfile

from sandbox_compat import remove_tree

_UNSAFE_NAME = re.compile(r"[^A-Za-z0-9._-]")


def content_addressed_files(files):
    """The files as files with data whose active revision is named by its content."""
    from jexpy.serialize import _convert_external_files
    from jexpy.state_builder import FileWithData

    metadata, bodies = _convert_external_files(files)
    result = {}
    for file_id, meta in metadata.items():
        file = FileWithData(meta)
        revisions = {rid: dict(rev) for rid, rev in (meta.get("revisions") or {}).items()}
        file["revisions"] = revisions
        file._data_blobs = {rid: bodies[rid] for rid in revisions if rid in bodies}
        active = meta.get("activeRevisionId")
        if active in file._data_blobs:
            body = file._data_blobs.pop(active)
            revision = revisions.pop(active, {}) or {}
            digest = hashlib.sha256(body).hexdigest()
            new_id = f"{file_id}_{digest}"
            revision = dict(revision, id=new_id, checksum=digest)
            revisions[new_id] = revision
            file._data_blobs[new_id] = body
            file["activeRevisionId"] = new_id
        result[file_id] = file
    return result


def _file_name(*candidates):
    for candidate in candidates:
        if candidate:
            name = str(candidate).strip()
            if name:
                return _UNSAFE_NAME.sub("_", name)
    return "file"


def _typst_pdf(root, text, label):
    try:
        import typst
    except ImportError as exc:
        raise ValueError(f"{label}: Typst validation failed\n{exc}") from exc
    main = os.path.join(root, "main.typ")
    with open(main, "w", encoding="utf-8") as handle:
        handle.write(text)
    previous = os.environ.get("SOURCE_DATE_EPOCH")
    os.environ["SOURCE_DATE_EPOCH"] = "0"  # document timestamp 1970-01-01 00:00:00 UTC
    try:
        return typst.compile(main, root=root, format="pdf")
    except Exception as exc:
        detail = getattr(exc, "diagnostic", None) or str(exc)
        raise ValueError(f"{label}: Typst validation failed\n{detail}") from exc
    finally:
        if previous is None:
            os.environ.pop("SOURCE_DATE_EPOCH", None)
        else:
            os.environ["SOURCE_DATE_EPOCH"] = previous


def _checked_source(element):
    """The model code or doc text of `element` that the check below runs, if any."""
    if element.get("isDeleted"):
        return None
    if element.get("type") == "model" and (element.get("modelType") or "python") == "python":
        source = element.get("code")
    elif element.get("type") == "doc":
        source = element.get("text")
    else:
        return None
    return source if isinstance(source, str) and source.strip() else None


def validate_patch_sources(arguments, mounted_files):
    """Check the update's model code and doc text; doc PDFs join the update's files."""
    from jexpy.serialize import _element_to_camel, _run_python_validation_in_process
    from jexpy.state_builder import FileWithData

    files = content_addressed_files(arguments.get("external_files"))
    elements = [_element_to_camel(e) for e in arguments.get("elements") or []]
    # The job's mounted files are read for code and text that are checked; without any, the
    # drawing's stored files need not be mounted for this.
    mounted_files = (mounted_files or {}) if any(map(_checked_source, elements)) else {}
    folder = tempfile.mkdtemp(prefix="plotvane-validation-")
    try:
        root = os.path.realpath(folder)
        written = {}
        for file_id in list(dict.fromkeys([*mounted_files, *files])):
            meta = files.get(file_id)
            mount = mounted_files.get(file_id) or {}
            active = meta.get("activeRevisionId") if meta else None
            body = meta._data_blobs.get(active) if meta is not None and active else None
            if body is None and mount.get("path") and os.path.isfile(mount["path"]):
                with open(mount["path"], "rb") as handle:
                    body = handle.read()
            if body is None:
                continue
            revision = (meta.get("revisions") or {}).get(active) or {} if meta else {}
            name = _file_name(revision.get("sourceName"), mount.get("name"))
            # Each file stays in its own folder under plotvane-files: an id that climbs out
            # of it ("../") could overwrite another file or main.typ.
            files_root = os.path.join(root, "plotvane-files")
            target = os.path.realpath(os.path.join(files_root, str(file_id), name))
            if not target.startswith(files_root + os.sep) or \
                    os.path.dirname(target) == files_root:
                raise ValueError(f"Invalid external file ID: {file_id}")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as handle:
                handle.write(body)
            written[str(file_id)] = target
        for element in elements:
            if element.get("isDeleted"):
                continue
            label = f"{element.get('type')} {element.get('id')}"
            if element.get("type") == "model" and (element.get("modelType") or "python") == "python":
                code = element.get("code")
                if isinstance(code, str) and code.strip():
                    error = _run_python_validation_in_process(code, label, root, written)
                    if error:
                        raise ValueError(error)
            elif element.get("type") == "doc":
                text = element.get("text")
                if isinstance(text, str) and text.strip():
                    pdf = _typst_pdf(root, text, label)
                    file_id = f"doc_output_{element.get('id')}"
                    digest = hashlib.sha256(pdf).hexdigest()
                    revision_id = f"{file_id}_{digest}"
                    file = FileWithData({
                        "id": file_id, "activeRevisionId": revision_id, "updated": 0, "version": None,
                        "revisions": {revision_id: {
                            "id": revision_id, "sizeBytes": len(pdf), "checksum": digest,
                            "sourceName": f"{file_id}.pdf", "mimeType": "application/pdf",
                            "message": None, "created": 0, "lastRetrieved": None}}})
                    file._data_blobs = {revision_id: pdf}
                    files[file_id] = file
                    element["fileId"] = file_id
    finally:
        remove_tree(folder)
    arguments["elements"] = elements
    arguments["external_files"] = files
    return arguments
