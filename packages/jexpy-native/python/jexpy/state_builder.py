"""Builders of document parts for the worker's scripts."""

import hashlib
import time


class FileWithData(dict):
    """An external file's snake_case record that also carries its revision bytes."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._data_blobs = {}


class _ExternalFileBuilder:
    def __init__(self):
        self._id = None
        self._data = None
        self._mime_type = "application/octet-stream"
        self._source_name = None

    def with_key(self, file_id):
        self._id = str(file_id)
        return self

    def with_data(self, data):
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"external file data must be bytes, got {type(data).__name__}")
        self._data = bytes(data)
        return self

    def with_mime_type(self, mime_type):
        self._mime_type = str(mime_type)
        return self

    def with_source_name(self, source_name):
        self._source_name = source_name
        return self

    def build(self):
        if not self._id:
            raise ValueError("external file needs a key (with_key)")
        if self._data is None:
            raise ValueError("external file needs its data (with_data)")
        digest = hashlib.sha256(self._data).hexdigest()
        revision_id = f"{self._id}_{digest}"
        now = int(time.time() * 1000)
        file = FileWithData(
            id=self._id, active_revision_id=revision_id, updated=now, version=None,
            revisions={revision_id: {
                "id": revision_id, "size_bytes": len(self._data), "checksum": digest,
                "source_name": self._source_name, "mime_type": self._mime_type,
                "message": None, "created": now, "last_retrieved": None}})
        file._data_blobs[revision_id] = self._data
        return file


class StateBuilder:
    """Entry point of the builders: `StateBuilder.build_external_file().with_key(...)...`."""

    @staticmethod
    def build_external_file():
        return _ExternalFileBuilder()
