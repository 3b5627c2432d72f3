"""The project records of a drawing (charter, issues with anchors, version graph, external
files) read from Python and built back: accepted forms, first-failure texts, key orders."""

import ctypes
import dataclasses
import math

import pytest
from pairs_mapping import PairsMapping


import _jexpy_testing as T


def read(record, value):
    """from_py then to_py of one record; raises ValueError with the failure text."""
    return T.from_py(record, value)


def error_of(record, value):
    with pytest.raises(ValueError) as e:
        read(record, value)
    return str(e.value)


def index_error(value):
    """The text Python itself gives when `value` is converted to a C long long."""
    f = ctypes.pythonapi.PyLong_AsLongLong
    f.argtypes = [ctypes.py_object]
    f.restype = ctypes.c_longlong
    try:
        f(value)
    except Exception as exc:  # noqa: BLE001 - the message is what we compare
        return f"{type(exc).__qualname__}: {exc}"
    raise AssertionError("converted")


def not_instance(obj_type, expected):
    if obj_type is None:
        return f"unexpected type: 'None' is not an instance of '{expected}'"
    return f"unexpected type: '{obj_type}' object is not an instance of '{expected}'"


def ordered(d):
    """A dict's items as a list, so that comparisons include key order (nested too)."""
    if isinstance(d, dict):
        return [(k, ordered(v)) for k, v in d.items()]
    if isinstance(d, list):
        return [ordered(v) for v in d]
    return d


class BadBool:
    def __bool__(self):
        raise RuntimeError("no truth")


def with_(base, **kw):
    d = dict(base)
    for k, v in kw.items():
        if v is DROP:
            d.pop(k, None)
        else:
            d[k] = v
    return d


DROP = object()

# ---------------------------------------------------------------------------------------
# Charter and its items

CHARTER_MIN = {"title": "", "objective": "", "phase": "intent", "requirements": [],
               "constraints": [], "decisions": [], "updatedAt": 0}
CHARTER_MIN_OUT = {"title": "", "description": None, "objective": "", "phase": "intent",
                   "closedReason": None, "requirements": [], "constraints": [],
                   "decisions": [], "stakeholders": None, "updatedAt": 0}

REQ = {"id": "r1", "statement": "", "must": 1}
REQ_OUT = {"id": "r1", "statement": "", "must": True, "acceptanceCriteria": None}
DEC = {"id": "d1", "accepted": True, "decision": "x", "rationale": "y", "decidedAt": 1700000000}
DEC_OUT = {"id": "d1", "accepted": True, "decision": "x", "rationale": "y", "issueIds": None,
           "decidedAt": 1700000000}


@dataclasses.dataclass
class CharterDC:
    title: str = ""
    objective: str = ""
    phase: str = "intent"
    requirements: list = dataclasses.field(default_factory=list)
    constraints: list = dataclasses.field(default_factory=list)
    decisions: list = dataclasses.field(default_factory=list)
    updatedAt: int = 0


CHARTER_OK = [
    ("smallest", CHARTER_MIN, CHARTER_MIN_OUT),
    ("stakeholders empty", with_(CHARTER_MIN, stakeholders=[]),
     with_(CHARTER_MIN_OUT, stakeholders=[])),
    ("stakeholders none", with_(CHARTER_MIN, stakeholders=None), CHARTER_MIN_OUT),
    ("updatedAt true", with_(CHARTER_MIN, updatedAt=True), with_(CHARTER_MIN_OUT, updatedAt=1)),
    ("updatedAt negative", with_(CHARTER_MIN, updatedAt=-1),
     with_(CHARTER_MIN_OUT, updatedAt=-1)),
    ("updatedAt milliseconds", with_(CHARTER_MIN, updatedAt=1765843200123),
     with_(CHARTER_MIN_OUT, updatedAt=1765843200123)),
    ("phase one-key map", with_(CHARTER_MIN, phase={"closed": None}),
     with_(CHARTER_MIN_OUT, phase="closed")),
    ("unknown key ignored", with_(CHARTER_MIN, notes=object()), CHARTER_MIN_OUT),
    ("closedReason in intent", with_(CHARTER_MIN, closedReason="why"),
     with_(CHARTER_MIN_OUT, closedReason="why")),
    ("requirements tuple", with_(CHARTER_MIN, requirements=(REQ,)),
     with_(CHARTER_MIN_OUT, requirements=[REQ_OUT])),
    ("requirements set of none", with_(CHARTER_MIN, constraints=set()), CHARTER_MIN_OUT),
    ("full", {"updatedAt": 5, "title": "T", "description": "D", "objective": "O",
              "phase": "delivery", "closedReason": None,
              "requirements": [with_(REQ, acceptanceCriteria=["a", "b"])],
              "constraints": [{"id": "c", "statement": "s", "hard": 0, "note": 1}],
              "decisions": [with_(DEC, issueIds=("i1", "i2"))],
              "stakeholders": [{"actor": {"identifier": "u", "name": "Ann"}, "role": "owner"},
                               {"actor": {"identifier": "v"}, "role": ""}]},
     {"title": "T", "description": "D", "objective": "O", "phase": "delivery",
      "closedReason": None,
      "requirements": [with_(REQ_OUT, acceptanceCriteria=["a", "b"])],
      "constraints": [{"id": "c", "statement": "s", "hard": False}],
      "decisions": [with_(DEC_OUT, issueIds=["i1", "i2"])],
      "stakeholders": [{"actor": {"identifier": "u", "name": "Ann"}, "role": "owner"},
                       {"actor": {"identifier": "v", "name": None}, "role": ""}],
      "updatedAt": 5}),
]

CHARTER_BAD = [
    ("empty", {}, "missing field `title`"),
    ("objective and updatedAt missing", with_(CHARTER_MIN, objective=DROP, updatedAt=DROP),
     "missing field `objective`"),
    ("type before missing", with_(CHARTER_MIN, title=5, objective=DROP),
     not_instance("int", "str")),
    ("requirements none", with_(CHARTER_MIN, requirements=None),
     not_instance(None, "Sequence")),
    ("updatedAt float", with_(CHARTER_MIN, updatedAt=1.0), index_error(1.0)),
    ("updatedAt numeric str", with_(CHARTER_MIN, updatedAt="1"), index_error("1")),
    ("updatedAt 2**63", with_(CHARTER_MIN, updatedAt=2**63), index_error(2**63)),
    ("phase capital", with_(CHARTER_MIN, phase="Intent"),
     "unknown variant `Intent`, expected one of `intent`, `review`, `delivery`, `closed`"),
    ("non-str key", with_(CHARTER_MIN, **{}) | {1: "x"}, "dict keys must have type str"),
    ("not a mapping", ["title"], not_instance("list", "Mapping")),
    ("none", None, not_instance(None, "Mapping")),
    ("dataclass refused", CharterDC(), not_instance("CharterDC", "Mapping")),
    ("duplicate key", PairsMapping(list(CHARTER_MIN.items()) + [("title", "again")]),
     "duplicate field `title`"),
]

ITEM_OK = [
    ("requirement", "CharterRequirement", REQ, REQ_OUT),
    ("must non-empty str", "CharterRequirement", with_(REQ, must="false"), REQ_OUT),
    ("must zero", "CharterRequirement", with_(REQ, must=0), with_(REQ_OUT, must=False)),
    ("must none", "CharterRequirement", with_(REQ, must=None), with_(REQ_OUT, must=False)),
    ("criteria empty", "CharterRequirement", with_(REQ, acceptanceCriteria=[]),
     with_(REQ_OUT, acceptanceCriteria=[])),
    ("criteria none", "CharterRequirement", with_(REQ, acceptanceCriteria=None), REQ_OUT),
    ("decision", "CharterDecision", DEC, DEC_OUT),
    ("decision issueIds unknown kept", "CharterDecision", with_(DEC, issueIds=["nope"]),
     with_(DEC_OUT, issueIds=["nope"])),
    ("constraint extra key", "CharterConstraint",
     {"id": "c", "note": "n", "statement": "s", "hard": [1]},
     {"id": "c", "statement": "s", "hard": True}),
    ("stakeholder no name", "CharterStakeholder", {"actor": {"identifier": "u"}, "role": "r"},
     {"actor": {"identifier": "u", "name": None}, "role": "r"}),
    ("actor", "ActorRef", {"name": "N", "identifier": "i"}, {"identifier": "i", "name": "N"}),
]

ITEM_BAD = [
    ("criteria non-str", "CharterRequirement", with_(REQ, acceptanceCriteria=["a", 1]),
     not_instance("int", "str")),
    ("decision no decidedAt", "CharterDecision", with_(DEC, decidedAt=DROP),
     "missing field `decidedAt`"),
    ("decision no accepted, rationale", "CharterDecision",
     with_(DEC, accepted=DROP, rationale=DROP), "missing field `accepted`"),
    ("decidedAt float", "CharterDecision", with_(DEC, decidedAt=1700000000.0),
     index_error(1700000000.0)),
    ("actor as str", "CharterStakeholder", {"actor": "u", "role": "r"},
     not_instance("str", "Mapping")),
    ("actor no identifier", "CharterStakeholder", {"actor": {"name": "n"}, "role": "r"},
     "missing field `identifier`"),
    ("truth test raises", "CharterConstraint", {"id": "c", "statement": "s", "hard": BadBool()},
     "RuntimeError: no truth"),
    ("item none", "CharterConstraint", None, not_instance(None, "Mapping")),
]


@pytest.mark.parametrize("name,value,expected", CHARTER_OK, ids=[c[0] for c in CHARTER_OK])
def test_charter_reads_and_builds_back(name, value, expected):
    out = read("JexCharter", value)
    assert ordered(out) == ordered(expected)
    assert ordered(read("JexCharter", out)) == ordered(expected)


@pytest.mark.parametrize("name,value,expected", CHARTER_BAD, ids=[c[0] for c in CHARTER_BAD])
def test_charter_reports_first_failure(name, value, expected):
    assert error_of("JexCharter", value) == expected


@pytest.mark.parametrize("phase,expected", [
    ({"closed": None, "intent": None}, "invalid length 2, expected a mapping with exactly one key"),
    ({}, "invalid length 0, expected a mapping with exactly one key"),
    ({1: None}, "dict keys must have type str"),
    (5, not_instance("int", "str")),
    (None, not_instance(None, "str")),
])
def test_charter_phase_must_be_a_name_or_a_one_key_mapping(phase, expected):
    assert error_of("JexCharter", with_(CHARTER_MIN, phase=phase)) == expected


@pytest.mark.parametrize("name,record,value,expected", ITEM_OK, ids=[c[0] for c in ITEM_OK])
def test_charter_items_read_and_build_back(name, record, value, expected):
    assert ordered(read(record, value)) == ordered(expected)


@pytest.mark.parametrize("name,record,value,expected", ITEM_BAD, ids=[c[0] for c in ITEM_BAD])
def test_charter_items_report_first_failure(name, record, value, expected):
    assert error_of(record, value) == expected


def test_requirements_with_repeated_ids_are_both_kept():
    out = read("JexCharter", with_(CHARTER_MIN, requirements=[REQ, REQ]))
    assert out["requirements"] == [REQ_OUT, REQ_OUT]


# ---------------------------------------------------------------------------------------
# Issues and messages

ISSUE = {"id": "i1", "localId": 1, "title": "t", "status": "open", "messages": [],
         "authorId": "a", "createdAt": 10, "updatedAt": 20}
ISSUE_OUT = {"id": "i1", "localId": 1, "title": "t", "status": "open",
             "dismissedReason": None, "messages": [], "authorId": "a", "createdAt": 10,
             "updatedAt": 20}
MSG = {"id": "m1", "author": {"identifier": "u"}, "content": "hi", "createdAt": 3}
MSG_OUT = {"id": "m1", "author": {"identifier": "u", "name": None}, "content": "hi",
           "replyToId": None, "reactions": None, "createdAt": 3, "editedAt": None,
           "deletedAt": None}

ISSUE_OK = [
    ("minimal", ISSUE, ISSUE_OUT),
    ("status one-key map", with_(ISSUE, status={"closed": None}),
     with_(ISSUE_OUT, status="closed")),
    ("createdAt true", with_(ISSUE, createdAt=True), with_(ISSUE_OUT, createdAt=1)),
    ("assigneeIds empty kept", with_(ISSUE, assigneeIds=[]),
     {"id": "i1", "localId": 1, "title": "t", "status": "open", "dismissedReason": None,
      "messages": [], "authorId": "a", "assigneeIds": [], "createdAt": 10, "updatedAt": 20}),
    ("assigneeIds none absent", with_(ISSUE, assigneeIds=None, followerIds=None, dueDate=None,
                                      anchor=None, deletedAt=None), ISSUE_OUT),
    ("unknown key ignored", with_(ISSUE, extra=object()), ISSUE_OUT),
    ("full", {"deletedAt": 99, "followerIds": ("f",), "assigneeIds": ["x", "y"],
              "anchor": {"y": 2, "type": "canvas", "x": 1}, "dueDate": 7,
              "dismissedReason": "dup", **with_(ISSUE, status="dismissed", messages=[MSG])},
     {"id": "i1", "localId": 1, "title": "t", "status": "dismissed", "dismissedReason": "dup",
      "messages": [MSG_OUT], "dueDate": 7, "anchor": {"type": "canvas", "x": 1.0, "y": 2.0},
      "authorId": "a", "assigneeIds": ["x", "y"], "followerIds": ["f"], "createdAt": 10,
      "updatedAt": 20, "deletedAt": 99}),
]

ISSUE_BAD = [
    ("no messages", with_(ISSUE, messages=DROP), "missing field `messages`"),
    ("messages none", with_(ISSUE, messages=None), not_instance(None, "Sequence")),
    ("no id, no title", with_(ISSUE, id=DROP, title=DROP), "missing field `id`"),
    ("status capital", with_(ISSUE, status="Open"),
     "unknown variant `Open`, expected one of `open`, `closed`, `dismissed`"),
    ("createdAt float", with_(ISSUE, createdAt=1.5), index_error(1.5)),
    ("createdAt whole float", with_(ISSUE, createdAt=2.0), index_error(2.0)),
    ("non-str key", with_(ISSUE) | {1: None}, "dict keys must have type str"),
    ("assignee not str", with_(ISSUE, assigneeIds=["a", 2]), not_instance("int", "str")),
    ("bad message ends issue", with_(ISSUE, messages=[MSG, with_(MSG, author=DROP)]),
     "missing field `author`"),
    ("anchor str", with_(ISSUE, anchor="x"),
     "invalid type: string \"x\", expected internally tagged enum JexIssueAnchor"),
]

MSG_OK = [
    ("minimal", MSG, MSG_OUT),
    ("reactions empty", with_(MSG, reactions={}), with_(MSG_OUT, reactions={})),
    ("reactions", with_(MSG, reactions={"+1": ["u", "v"], "eyes": ("w",)}),
     with_(MSG_OUT, reactions={"+1": ["u", "v"], "eyes": ["w"]})),
    ("all optionals", with_(MSG, replyToId="m0", editedAt=4, deletedAt=5),
     with_(MSG_OUT, replyToId="m0", editedAt=4, deletedAt=5)),
]

MSG_BAD = [
    ("missing order", {"content": "c"}, "missing field `id`"),
    ("no createdAt", with_(MSG, createdAt=DROP), "missing field `createdAt`"),
    ("reaction list none", with_(MSG, reactions={"+1": None}), not_instance(None, "Sequence")),
    ("reaction key not str", with_(MSG, reactions={1: ["u"]}), "dict keys must have type str"),
    ("reaction item not str", with_(MSG, reactions={"+1": [1]}), not_instance("int", "str")),
]


@pytest.mark.parametrize("name,value,expected", ISSUE_OK, ids=[c[0] for c in ISSUE_OK])
def test_issue_reads_and_builds_back(name, value, expected):
    out = read("JexIssue", value)
    assert ordered(out) == ordered(expected)
    assert read("JexIssue", out) == out


@pytest.mark.parametrize("name,value,expected", ISSUE_BAD, ids=[c[0] for c in ISSUE_BAD])
def test_issue_reports_first_failure(name, value, expected):
    assert error_of("JexIssue", value) == expected


@pytest.mark.parametrize("name,value,expected", MSG_OK, ids=[c[0] for c in MSG_OK])
def test_message_reads_and_builds_back(name, value, expected):
    out = read("IssueMessage", value)
    assert out == expected  # the emoji order is free
    assert list(out) == list(expected)


@pytest.mark.parametrize("name,value,expected", MSG_BAD, ids=[c[0] for c in MSG_BAD])
def test_message_reports_first_failure(name, value, expected):
    assert error_of("IssueMessage", value) == expected


# ---------------------------------------------------------------------------------------
# Issue anchors

PLANE = {"enabled": True, "value": 0.5, "normal": [0, 0, 1]}
VIEWER = {
    "camera": {"control": "orbit", "ortho": False, "up": "Z", "position": [1, 2, 3],
               "quaternion": [0, 0, 0, 1], "target": [0, 0, 0], "zoom": 1, "panSpeed": 0.5,
               "rotateSpeed": 1, "zoomSpeed": 1, "holroyd": True},
    "display": {"wireframe": False, "transparent": False, "blackEdges": True,
                "axesVisible": False, "axesAtOrigin": False,
                "grid": {"type": "uniform", "value": True}},
    "material": {"metalness": 0.5, "roughness": 0.5, "defaultOpacity": 1,
                 "ambientIntensity": 1, "directIntensity": 1, "edgeColor": 255},
    "clipping": {"x": PLANE, "y": PLANE, "z": PLANE, "intersection": False,
                 "showPlanes": False, "objectColorCaps": False},
    "explode": {"active": False, "value": 0},
    "zebra": {"active": False, "stripeCount": 6, "stripeDirection": 0, "colorScheme": "bw",
              "opacity": 1, "mappingMode": "reflection"},
}


@dataclasses.dataclass
class CanvasDC:
    type: str = "canvas"
    x: float = 1
    y: float = 2


ANCHOR_OK = [
    ("canvas int", {"type": "canvas", "x": 10, "y": 2.5}, {"type": "canvas", "x": 10.0, "y": 2.5}),
    ("type last", {"x": 1.0, "y": 2.0, "type": "canvas"}, {"type": "canvas", "x": 1.0, "y": 2.0}),
    ("element bare", {"type": "element", "elementId": "e"}, {"type": "element", "elementId": "e"}),
    ("element none", {"type": "element", "elementId": "e", "anchorX": None},
     {"type": "element", "elementId": "e"}),
    ("element both", {"type": "element", "elementId": "e", "anchorY": 2, "anchorX": 1},
     {"type": "element", "elementId": "e", "anchorX": 1.0, "anchorY": 2.0}),
    ("model point", {"type": "model", "elementId": "m", "point": [0, 0, 1]},
     {"type": "model", "elementId": "m", "point": (0.0, 0.0, 1.0)}),
    ("model normal none", {"type": "model", "elementId": "m", "point": (1, 2, 3), "normal": None,
                           "viewerState": None, "topologyId": None},
     {"type": "model", "elementId": "m", "point": (1.0, 2.0, 3.0)}),
    ("model normal and topology", {"type": "model", "elementId": "m", "point": [1, 2, 3],
                                   "topologyId": "face:3", "normal": [0, 0, 1]},
     {"type": "model", "elementId": "m", "point": (1.0, 2.0, 3.0), "normal": (0.0, 0.0, 1.0),
      "topologyId": "face:3"}),
    ("unknown plain key", {"type": "canvas", "x": 1, "y": 2, "note": ["a", {"b": 1}]},
     {"type": "canvas", "x": 1.0, "y": 2.0}),
    ("list form", ["canvas", 1.0, 2.0], {"type": "canvas", "x": 1.0, "y": 2.0}),
    ("dataclass", CanvasDC(), {"type": "canvas", "x": 1.0, "y": 2.0}),
    ("list form element", ["element", "e", None, None], {"type": "element", "elementId": "e"}),
    ("list form model", ("model", "m", [1, 2, 3], None, None, "t"),
     {"type": "model", "elementId": "m", "point": (1.0, 2.0, 3.0), "topologyId": "t"}),
]

ANCHOR_BAD = [
    ("no type", {"x": 1, "y": 2}, "missing field `type`"),
    ("empty list", [], "missing field `type`"),
    ("unknown variant", {"type": "Canvas", "x": 1, "y": 2},
     "unknown variant `Canvas`, expected one of `canvas`, `element`, `model`"),
    ("tag not text", {"type": 1, "x": 1, "y": 2},
     "invalid type: integer `1`, expected variant identifier"),
    ("no y", {"type": "canvas", "x": 1}, "missing field `y`"),
    ("type twice", PairsMapping([("type", "canvas"), ("x", 1), ("type", "canvas"), ("y", 2)]),
     "duplicate field `type`"),
    ("viewer state wrong type", {"type": "model", "elementId": "m", "point": [1, 2, 3],
                                 "viewerState": 5},
     "invalid type: integer `5`, expected struct Viewer3DState"),
    ("x bool", {"type": "canvas", "x": True, "y": 1},
     "invalid type: boolean `true`, expected f64"),
    ("x none", {"type": "canvas", "x": None, "y": 1}, "invalid type: unit value, expected f64"),
    ("x text", {"type": "canvas", "x": "1", "y": 1},
     "invalid type: string \"1\", expected f64"),
    ("model no elementId, no point", {"type": "model"}, "missing field `elementId`"),
    ("model no point", {"type": "model", "elementId": "m"}, "missing field `point`"),
    ("point two", {"type": "model", "elementId": "m", "point": [1, 2]},
     "invalid length 2, expected an array of length 3"),
    ("point four", {"type": "model", "elementId": "m", "point": [1, 2, 3, 4]},
     "invalid length 4, expected 3 elements in sequence"),
    ("unknown key object", {"type": "canvas", "x": 1, "y": 2, "note": object()},
     "unsupported type object"),
    ("list element short", ["element", "e"],
     "invalid length 1, expected struct variant JexIssueAnchor::Element with 3 elements"),
    ("list model short", ["model", "m", [1, 2, 3]],
     "invalid length 2, expected struct variant JexIssueAnchor::Model with 5 elements"),
    ("list canvas short", ["canvas"],
     "invalid length 0, expected struct variant JexIssueAnchor::Canvas with 2 elements"),
    ("list canvas long", ["canvas", 1.0, 2.0, 3.0],
     "invalid length 3, expected 2 elements in sequence"),
    ("str", "canvas", "invalid type: string \"canvas\", expected internally tagged enum JexIssueAnchor"),
    ("int", 5, "invalid type: integer `5`, expected internally tagged enum JexIssueAnchor"),
    ("bool", True, "invalid type: boolean `true`, expected internally tagged enum JexIssueAnchor"),
    ("none", None, "invalid type: unit value, expected internally tagged enum JexIssueAnchor"),
]


def test_model_anchor_carries_a_viewer_state_both_ways():
    out = read("JexIssueAnchor", {"topologyId": "t", "viewerState": VIEWER, "point": [1, 2, 3],
                                  "elementId": "m", "type": "model"})
    assert list(out) == ["type", "elementId", "point", "viewerState", "topologyId"]
    assert list(out["viewerState"]) == list(VIEWER)
    assert out["viewerState"]["camera"]["position"] == (1.0, 2.0, 3.0)
    assert read("JexIssueAnchor", out) == out
    issue = read("JexIssue", with_(ISSUE, anchor=out))
    assert issue["anchor"] == out


@pytest.mark.parametrize("name,value,expected", ANCHOR_OK, ids=[c[0] for c in ANCHOR_OK])
def test_anchor_reads_and_builds_back(name, value, expected):
    out = read("JexIssueAnchor", value)
    assert ordered(out) == ordered(expected)
    assert all(type(v) is tuple for k, v in out.items() if k in ("point", "normal"))
    assert read("JexIssueAnchor", out) == out


@pytest.mark.parametrize("name,value,expected", ANCHOR_BAD, ids=[c[0] for c in ANCHOR_BAD])
def test_anchor_reports_first_failure(name, value, expected):
    assert error_of("JexIssueAnchor", value) == expected


# ---------------------------------------------------------------------------------------
# Version graph

META = {"currentVersion": 3, "currentSchemaVersion": 4, "chainCount": 1, "totalSize": 100}
GRAPH = {"userCheckpointVersionId": "", "latestVersionId": "", "chains": [], "checkpoints": [],
         "deltas": [], "metadata": META}
BASE = {"id": "c1", "timestamp": 1, "isManualSave": False}
BASE_OUT = {"id": "c1", "parentId": None, "timestamp": 1, "description": None,
            "isManualSave": False, "userId": None}
CP = {**BASE, "versionNumber": 1, "schemaVersion": 4, "isSchemaBoundary": False, "data": b"",
      "sizeBytes": 0}
CP_OUT = {**BASE_OUT, "versionNumber": 1, "schemaVersion": 4, "isSchemaBoundary": False,
          "data": b"", "sizeBytes": 0}
DELTA = {**BASE, "id": "d1", "versionNumber": 2, "schemaVersion": 4, "baseCheckpointId": "c1",
         "payload": b"\x00\x01", "sizeBytes": 2}
DELTA_OUT = {**BASE_OUT, "id": "d1", "versionNumber": 2, "schemaVersion": 4,
             "baseCheckpointId": "c1", "payload": b"\x00\x01", "sizeBytes": 2}
MIG = {"fromSchemaVersion": 3, "toSchemaVersion": 4, "migrationName": "m", "appliedAt": 5}
MIG_OUT = {"fromSchemaVersion": 3, "toSchemaVersion": 4, "migrationName": "m",
           "migrationChecksum": None, "appliedAt": 5, "boundaryCheckpointId": None}
CHAIN = {"id": "ch", "schemaVersion": 4, "startVersion": 1}
CHAIN_OUT = {"id": "ch", "schemaVersion": 4, "startVersion": 1, "endVersion": None,
             "migration": None, "rootCheckpointId": None}


@dataclasses.dataclass
class CheckpointDC:
    id: str
    timestamp: int
    isManualSave: bool
    versionNumber: int
    schemaVersion: int
    isSchemaBoundary: bool
    data: bytes
    sizeBytes: int


@dataclasses.dataclass
class MetaDC:
    currentVersion: int = 3
    currentSchemaVersion: int = 4
    chainCount: int = 1
    totalSize: int = 100


class Plain:
    pass


def lenient(record, base, key, value):
    """The record read with one lenient-i32 field set to value, and that field's output."""
    return read(record, with_(base, **{key: value}))[key]


VG_OK = [
    ("graph", "VersionGraph", GRAPH, GRAPH),
    ("graph unknown key", "VersionGraph", with_(GRAPH, extra=object()), GRAPH),
    ("graph dataclass metadata", "VersionGraph", with_(GRAPH, metadata=MetaDC()), GRAPH),
    ("graph lists", "VersionGraph",
     {"metadata": META, "deltas": (DELTA,), "checkpoints": [CP], "chains": [CHAIN],
      "latestVersionId": "d1", "userCheckpointVersionId": "c1"},
     {"userCheckpointVersionId": "c1", "latestVersionId": "d1", "chains": [CHAIN_OUT],
      "checkpoints": [CP_OUT], "deltas": [DELTA_OUT], "metadata": META}),
    ("metadata true", "VersionGraphMetadata", with_(META, currentVersion=True),
     with_(META, currentVersion=1)),
    ("chain", "VersionChain", CHAIN, CHAIN_OUT),
    ("chain end none", "VersionChain", with_(CHAIN, endVersion=None), CHAIN_OUT),
    ("chain unknown object", "VersionChain", with_(CHAIN, x=object()), CHAIN_OUT),
    ("chain with migration", "VersionChain",
     with_(CHAIN, migration=with_(MIG, y=object()), endVersion=9, rootCheckpointId="c1"),
     with_(CHAIN_OUT, migration=MIG_OUT, endVersion=9, rootCheckpointId="c1")),
    ("migration", "VersionMigration", MIG, MIG_OUT),
    ("checkpoint", "Checkpoint", CP, CP_OUT),
    ("checkpoint order", "Checkpoint", dict(reversed(list(CP.items()))), CP_OUT),
    ("checkpoint size kept", "Checkpoint", with_(CP, sizeBytes=10, data=b"abc"),
     with_(CP_OUT, sizeBytes=10, data=b"abc")),
    ("checkpoint id bytes", "Checkpoint", with_(CP, id=b"c1"), CP_OUT),
    ("checkpoint optionals", "Checkpoint",
     with_(CP, parentId=b"c0", description="d", userId="u", isManualSave=True),
     with_(CP_OUT, parentId="c0", description="d", userId="u", isManualSave=True)),
    ("checkpoint optionals none", "Checkpoint",
     with_(CP, parentId=None, description=None, userId=None), CP_OUT),
    ("checkpoint extra plain", "Checkpoint",
     with_(CP, extra={"a": [1, 2.5, None, b"x", frozenset({1}), (True,)], "b": -2**63}),
     CP_OUT),
    ("checkpoint dataclass", "Checkpoint", CheckpointDC("c1", 1, False, 1, 4, False, b"", 0),
     CP_OUT),
    ("checkpoint versionNumber true", "Checkpoint", with_(CP, versionNumber=True), CP_OUT),
    ("delta", "Delta", DELTA, DELTA_OUT),
]

VG_BAD = [
    ("graph no metadata", "VersionGraph", with_(GRAPH, metadata=DROP), "missing field `metadata`"),
    ("graph no chains, metadata", "VersionGraph", with_(GRAPH, chains=DROP, metadata=DROP),
     "missing field `chains`"),
    ("graph pointer none", "VersionGraph", with_(GRAPH, userCheckpointVersionId=None),
     not_instance(None, "str")),
    ("graph non-str key", "VersionGraph", with_(GRAPH) | {2: 1}, "dict keys must have type str"),
    ("graph plain object", "VersionGraph", Plain(), not_instance("Plain", "Mapping")),
    ("graph third checkpoint bad", "VersionGraph",
     with_(GRAPH, checkpoints=[CP, CP, with_(CP, data=DROP)]), "missing field `data`"),
    ("metadata currentVersion float", "VersionGraphMetadata", with_(META, currentVersion=1.0),
     index_error(1.0)),
    ("metadata totalSize 2**63", "VersionGraphMetadata", with_(META, totalSize=2**63),
     index_error(2**63)),
    ("metadata chainCount true", "VersionGraphMetadata", with_(META, chainCount=True),
     "invalid type: boolean `true`, expected integer or float representable as i32"),
    ("metadata schema too large", "VersionGraphMetadata",
     with_(META, currentSchemaVersion=2**31), "number too large to fit in target type"),
    ("metadata schema too small", "VersionGraphMetadata",
     with_(META, currentSchemaVersion=-2**31 - 1), "number too small to fit in target type"),
    ("checkpoint no data", "Checkpoint", with_(CP, data=DROP), "missing field `data`"),
    ("checkpoint data bytearray", "Checkpoint", with_(CP, data=bytearray(b"x")),
     not_instance("bytearray", "bytes")),
    ("checkpoint isManualSave 1", "Checkpoint", with_(CP, isManualSave=1),
     "invalid type: integer `1`, expected a boolean"),
    ("checkpoint schemaVersion big", "Checkpoint", with_(CP, schemaVersion=2147483648),
     "number too large to fit in target type"),
    ("checkpoint schemaVersion true", "Checkpoint", with_(CP, schemaVersion=True),
     "invalid type: boolean `true`, expected integer or float representable as i32"),
    ("checkpoint schemaVersion none", "Checkpoint", with_(CP, schemaVersion=None),
     "invalid type: unit value, expected integer or float representable as i32"),
    ("checkpoint schemaVersion str", "Checkpoint", with_(CP, schemaVersion="4"),
     "invalid type: string \"4\", expected integer or float representable as i32"),
    ("checkpoint versionNumber float", "Checkpoint", with_(CP, versionNumber=3.0),
     index_error(3.0)),
    ("checkpoint timestamp true", "Checkpoint", with_(CP, timestamp=True),
     "invalid type: boolean `true`, expected i64"),
    ("checkpoint timestamp 2**63", "Checkpoint", with_(CP, timestamp=2**63),
     "invalid value: integer `9223372036854775808`, expected i64"),
    ("checkpoint timestamp float", "Checkpoint", with_(CP, timestamp=1.5),
     "invalid type: floating point `1.5`, expected i64"),
    ("checkpoint id bad utf8", "Checkpoint", with_(CP, id=b"\xff"),
     "invalid value: byte array, expected a string"),
    ("checkpoint extra function", "Checkpoint", with_(CP, extra=len),
     "unsupported type builtin_function_or_method"),
    ("checkpoint extra bytearray", "Checkpoint", with_(CP, extra=bytearray()),
     not_instance("bytearray", "bytes")),
    ("checkpoint extra 2**64", "Checkpoint", with_(CP, extra=2**64),
     "invalid type: integer `18446744073709551616` as u128, expected any value"),
    ("checkpoint own missing first", "Checkpoint", with_(CP, versionNumber=DROP, id=DROP),
     "missing field `versionNumber`"),
    ("checkpoint base missing order", "Checkpoint", with_(CP, timestamp=DROP,
                                                          isManualSave=DROP),
     "missing field `timestamp`"),
    ("checkpoint non-str key", "Checkpoint", with_(CP) | {1: 1}, "dict keys must have type str"),
    ("checkpoint plain object", "Checkpoint", Plain(), not_instance("Plain", "Mapping")),
    ("delta base id bytes", "Delta", with_(DELTA, baseCheckpointId=b"c1"),
     not_instance("bytes", "str")),
    ("delta payload str", "Delta", with_(DELTA, payload="x"), not_instance("str", "bytes")),
    ("migration no appliedAt", "VersionMigration", with_(MIG, appliedAt=DROP),
     "missing field `appliedAt`"),
    ("chain migration str", "VersionChain", with_(CHAIN, migration="m"),
     not_instance("str", "Mapping")),
]


@pytest.mark.parametrize("name,record,value,expected", VG_OK, ids=[c[0] for c in VG_OK])
def test_version_graph_records_read_and_build_back(name, record, value, expected):
    out = read(record, value)
    assert ordered(out) == ordered(expected)
    assert ordered(read(record, out)) == ordered(expected)


@pytest.mark.parametrize("name,record,value,expected", VG_BAD, ids=[c[0] for c in VG_BAD])
def test_version_graph_records_report_first_failure(name, record, value, expected):
    assert error_of(record, value) == expected


@pytest.mark.parametrize("value,expected", [
    (2.9, 2), (-2.9, -2), (-1.5, -1), (1e12, 2147483647), (-1e20, -2147483648),
    (math.nan, 0), (math.inf, 2147483647), (-0.5, 0), (2147483647, 2147483647)])
def test_lenient_i32_fields_truncate_and_clamp_floats(value, expected):
    assert lenient("VersionGraphMetadata", META, "chainCount", value) == expected
    assert lenient("Checkpoint", CP, "schemaVersion", value) == expected
    assert lenient("VersionMigration", MIG, "toSchemaVersion", value) == expected


@pytest.mark.parametrize("value,expected", [
    (1, True), ("x", True), ([0], True), (0, False), ("", False), (None, False), ([], False)])
def test_schema_boundary_is_a_truth_flag(value, expected):
    assert lenient("Checkpoint", CP, "isSchemaBoundary", value) is expected


def test_version_graph_none_gives_none():
    assert read("VersionGraph", None) is None


# ---------------------------------------------------------------------------------------
# External files

REV = {"id": "r1", "sizeBytes": 3, "mimeType": "image/png", "created": 5}
REV_OUT = {"id": "r1", "sizeBytes": 3, "checksum": None, "sourceName": None,
           "mimeType": "image/png", "message": None, "created": 5, "lastRetrieved": None}
FILE = {"id": "f1", "activeRevisionId": "r1", "updated": 9, "revisions": {"r1": REV}}
FILE_OUT = {"id": "f1", "activeRevisionId": "r1", "updated": 9, "revisions": {"r1": REV_OUT},
            "version": None}

FILE_OK = [
    ("file", "ExternalFile", FILE, FILE_OUT),
    ("file extra key", "ExternalFile", with_(FILE, data=b"bytes", x=object()), FILE_OUT),
    ("file no revisions", "ExternalFile", with_(FILE, revisions={}),
     with_(FILE_OUT, revisions={})),
    ("file version max", "ExternalFile", with_(FILE, version=2147483647),
     with_(FILE_OUT, version=2147483647)),
    ("revision key differs", "ExternalFile", with_(FILE, revisions={"k": REV}),
     with_(FILE_OUT, revisions={"k": REV_OUT})),
    ("revision locator none", "ExternalFileRevision", with_(REV, locator=None), REV_OUT),
    ("revision all", "ExternalFileRevision",
     with_(REV, checksum="h", sourceName="a.png", message="m", lastRetrieved=7,
           locator={"path": "/x", "kind": "absolute"}),
     with_(REV_OUT, checksum="h", sourceName="a.png", message="m", lastRetrieved=7)
     | {"locator": {"kind": "absolute", "path": "/x"}}),
    ("locator", "ExternalFileLocator", {"kind": "relative", "path": "a", "originalPath": "b"},
     {"kind": "relative", "path": "a", "originalPath": "b"}),
    ("locator no original", "ExternalFileLocator",
     {"kind": "relative", "path": "a", "originalPath": None}, {"kind": "relative", "path": "a"}),
    ("locator kind map", "ExternalFileLocator", {"kind": {"absolute": object()}, "path": "p"},
     {"kind": "absolute", "path": "p"}),
]

FILE_BAD = [
    ("file missing order", "ExternalFile", {"revisions": {}}, "missing field `id`"),
    ("file no updated", "ExternalFile", with_(FILE, updated=DROP, revisions=DROP),
     "missing field `updated`"),
    ("revision missing order", "ExternalFileRevision", with_(REV, sizeBytes=DROP, created=DROP),
     "missing field `sizeBytes`"),
    ("revision no mime", "ExternalFileRevision", with_(REV, mimeType=DROP),
     "missing field `mimeType`"),
    ("locator missing kind first", "ExternalFileLocator", {}, "missing field `kind`"),
    ("locator missing path", "ExternalFileLocator", {"kind": "absolute"}, "missing field `path`"),
    ("locator kind caps", "ExternalFileLocator", {"kind": "ABSOLUTE", "path": "p"},
     "unknown variant `ABSOLUTE`, expected `relative` or `absolute`"),
    ("revision in list", "ExternalFile", with_(FILE, revisions=[REV]),
     not_instance("list", "Mapping")),
    ("revision key int", "ExternalFile", with_(FILE, revisions={1: REV}),
     "dict keys must have type str"),
    ("updated str", "ExternalFile", with_(FILE, updated="9"), index_error("9")),
    ("file dataclass refused", "ExternalFile", MetaDC(), not_instance("MetaDC", "Mapping")),
]


@pytest.mark.parametrize("name,record,value,expected", FILE_OK, ids=[c[0] for c in FILE_OK])
def test_external_file_records_read_and_build_back(name, record, value, expected):
    out = read(record, value)
    assert ordered(out) == ordered(expected)
    assert ordered(read(record, out)) == ordered(expected)


@pytest.mark.parametrize("name,record,value,expected", FILE_BAD, ids=[c[0] for c in FILE_BAD])
def test_external_file_records_report_first_failure(name, record, value, expected):
    assert error_of(record, value) == expected


def test_files_map_keeps_its_own_keys():
    assert read("ExternalFiles", None) is None
    assert read("ExternalFiles", {}) == {}
    out = read("ExternalFiles", {"key": FILE, "other": with_(FILE, id="f2")})
    assert list(out) == ["key", "other"]
    assert out["key"] == FILE_OUT and out["other"]["id"] == "f2"
    assert error_of("ExternalFiles", {"k": None}) == not_instance(None, "Mapping")
    assert error_of("ExternalFiles", [FILE]) == not_instance("list", "Mapping")


def test_external_file_version_out_of_range_is_refused():
    assert error_of("ExternalFile", with_(FILE, version=2147483648)).startswith("OverflowError: ")
