"""The active drawing's stored external files as job inputs."""

import os


def embedded_drawing_inputs(source_path, drawing_state, workspace, mounted):
    """Descriptors {id, localPath, sourceName, mimeType} of the drawing's stored files that
    are not mounted yet; each active revision is streamed into "embedded-inputs"."""
    import jexpy

    folder = os.path.join(workspace, "embedded-inputs")
    os.makedirs(folder, exist_ok=True)
    collected = []
    for file_id, entry in ((drawing_state or {}).get("files") or {}).items():
        if file_id in mounted or not isinstance(entry, dict):
            continue
        active = entry.get("active_revision_id") or entry.get("activeRevisionId")
        revision = (entry.get("revisions") or {}).get(active) if active else None
        if not revision:
            continue
        target = os.path.join(folder, str(len(collected)))
        try:
            jexpy.stream_external_file_revision_to_path(source_path, active, target)
        except (ValueError, RuntimeError, FileNotFoundError):
            continue
        size = revision.get("size_bytes", revision.get("sizeBytes"))
        if not os.path.isfile(target) or (size and os.path.getsize(target) != size):
            continue
        collected.append({"id": file_id, "localPath": target,
                          "sourceName": revision.get("source_name", revision.get("sourceName")),
                          "mimeType": revision.get("mime_type", revision.get("mimeType"))})
    return collected
