"""External-file locators and their resolution against the owning document's folder."""

import dataclasses
import enum

import jexpy_native


class ExternalFileLocatorKind(str, enum.Enum):
    ABSOLUTE = "absolute"
    RELATIVE = "relative"


class ExternalFileResolutionStatus(str, enum.Enum):
    RESOLVED = "resolved"
    MISSING = "missing"
    INACCESSIBLE = "inaccessible"
    UNRESOLVED = "unresolved"


@dataclasses.dataclass
class ExternalFileLocator:
    kind: ExternalFileLocatorKind
    path: str
    original_path: str | None = None


@dataclasses.dataclass
class ExternalFileResolution:
    status: ExternalFileResolutionStatus
    resolved_path: str | None
    error: str | None
    locator: dict | None


def resolve_locator(locator, owning_jex_path=None, check_exists=True):
    kind = ExternalFileLocatorKind(getattr(locator.kind, "value", locator.kind))
    got = jexpy_native.resolve_locator(kind.value, locator.path, locator.original_path,
                                       owning_jex_path, bool(check_exists))
    return ExternalFileResolution(ExternalFileResolutionStatus(got["status"]),
                                  got.get("resolvedPath"), got.get("error"), got.get("locator"))
