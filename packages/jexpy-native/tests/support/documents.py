"""Seeded generator of valid drawing documents for the round-trip suite and the benchmark.

`make_document(seed, elements=N)` builds the Python tree that `serialize_jex` accepts: N
elements cycling through the fifteen kinds (each with its optional parts switched on at
random), styles with every record, blocks, instances, collections, groups, regions, layers,
editor state, dictionary, charter, issues, a consistent version graph and external files
with their bytes in `filesData`.

Values stay inside what a document stores exactly, so that reading the written file gives
the canonical form of the input back:
- ids of layers, groups, regions, blocks, instances and collections increase in list order
  (those tables come back in key order); element z-indices increase in list order;
- optional lists are None or non-empty (a stored list without rows reads back as absent);
  keyed rows (instance overrides, collection children, reactions) have unique keys in order;
- JSON text columns (custom data, localisation) hold JSON objects, never number-like text;
- an image has exactly two scale-flip values and a hatch line two offsets; a block or
  collection thumbnail comes only with metadata (its row holds it); heads always have a
  type, stroke sides a value; collection labels begin with the id (collections come back in
  label order);
- the version graph follows the storage rules: one chain per schema version, versions
  inside their chain, deltas after their base checkpoint, counters matching the rows.
Single-precision fields may hold any value: compare against the canonical form (the
conversion rounds them the same way the file does).

Checkpoint snapshots and delta changesets are not read back by `parse_jex` (only streamed),
nor is `filesData`; `expected_after_read` gives the canonical form with those parts as a
read returns them.

No pytest import here: the benchmark imports this module too.
"""

import json
import random
import sqlite3

KINDS = ["rectangle", "polygon", "ellipse", "embeddable", "pdf", "table", "image", "text",
         "line", "arrow", "freedraw", "frame", "plot", "doc", "model"]

_TEXT_CHARS = "abcxyz019 _-\u00e9\u00df\u4e2d\U0001f600\"'\\\n\t/{}"


class _Gen:
    def __init__(self, seed, elements):
        self.r = random.Random(seed)
        self.count = elements
        self.serial = 0

    # ---- scalars -----------------------------------------------------------------------

    def uid(self, prefix):
        self.serial += 1
        return f"{prefix}-{self.serial:07d}"

    def chance(self, p=0.5):
        return self.r.random() < p

    def maybe(self, make, p=0.5):
        return make() if self.chance(p) else None

    def num(self):
        r = self.r
        roll = r.random()
        if roll < 0.35:
            return r.randint(-500, 500)
        if roll < 0.7:
            return r.randint(-80000, 80000) / 16
        if roll < 0.9:
            return r.uniform(-1e6, 1e6)
        return r.choice([0.0, -0.0, 0.1, 1e-300, 1e300, 2.5e-10, 123456789.125])

    def unit(self):
        """A value for a field read as a single-precision float."""
        return self.r.choice([self.r.randint(0, 64) / 64, self.r.uniform(0, 1), 0.1, 1.0])

    def i32(self):
        return self.r.choice([self.r.randint(-1000, 1000), self.r.randint(-2**31, 2**31 - 1)])

    def i64(self):
        return self.r.choice([self.r.randint(0, 2**41), self.r.randint(-2**63, 2**63 - 1)])

    def text(self, lo=0, hi=8):
        return "".join(self.r.choice(_TEXT_CHARS) for _ in range(self.r.randint(lo, hi)))

    def word(self):
        return "".join(self.r.choice("abcdefghij") for _ in range(self.r.randint(1, 8)))

    def blob(self, hi=64):
        return bytes(self.r.randrange(256) for _ in range(self.r.randint(0, hi)))

    def boolean(self):
        return self.chance()

    def some(self, make, lo=1, hi=3):
        return [make() for _ in range(self.r.randint(lo, hi))]

    def distinct_words(self):
        return list(dict.fromkeys(self.some(self.word, 1, 4)))

    def opt_list(self, make, hi=3):
        return self.maybe(lambda: self.some(make, 1, hi))

    def pick(self, seq, k_hi=2):
        if not seq:
            return []
        return self.r.sample(seq, self.r.randint(0, min(k_hi, len(seq))))

    def json_object(self):
        pairs = {self.word(): self.r.choice([self.num(), self.text(), True, None, [1, "x"]])
                 for _ in range(self.r.randint(0, 3))}
        return json.dumps(pairs, ensure_ascii=self.boolean())

    # ---- styles ------------------------------------------------------------------------

    def point(self):
        return {"x": self.num(), "y": self.num(),
                "mirroring": self.maybe(lambda: self.r.choice([10, 11, 12]))}

    def geometric(self):
        return {"x": self.num(), "y": self.num()}

    def tiling(self):
        d = {"sizeInPercent": self.num(), "angle": self.num()}
        for k in ("spacing", "offsetX", "offsetY"):
            d[k] = self.maybe(self.num)
        return d

    def pattern_line(self):
        return {"angle": self.num(), "origin": self.point(),
                "offset": [self.num(), self.num()], "dashPattern": self.some(self.num, 0, 4)}

    def hatch(self):
        return {"hatchStyle": self.r.choice([10, 11, 12]), "patternName": self.text(1),
                "patternScale": self.num(), "patternAngle": self.num(),
                "patternOrigin": self.point(), "patternDouble": self.boolean(),
                "customPattern": self.maybe(lambda: {
                    "name": self.text(1), "description": self.text(),
                    "lines": self.some(self.pattern_line, 1, 3)})}

    def image_filter(self):
        return {"brightness": self.num(), "contrast": self.num()}

    def content(self):
        return {"preference": self.maybe(lambda: self.r.choice([12, 14, 15, 16, 17, 18])),
                "src": self.r.choice(["#1e1e1e", "@el/" + self.word(), self.text()]),
                "visible": self.boolean(), "opacity": self.num(),
                "tiling": self.maybe(self.tiling, 0.3), "hatch": self.maybe(self.hatch, 0.3),
                "imageFilter": self.maybe(self.image_filter, 0.3)}

    def background(self):
        return {"content": self.content()}

    def stroke(self):
        code = lambda lo, hi: self.maybe(lambda: self.r.randint(lo, hi))  # noqa: E731
        return {
            "content": self.content(), "width": self.num(),
            "style": {"preference": code(10, 13), "cap": code(10, 12), "join": code(10, 12),
                      "dash": self.maybe(lambda: self.some(self.num, 0, 4)),
                      "dashLineOverride": self.maybe(self.text), "dashCap": code(10, 12),
                      "miterLimit": self.maybe(self.num)},
            "placement": code(10, 12),
            "strokeSides": self.maybe(self.stroke_sides),
        }

    def stroke_sides(self):
        # Stored as two nullable columns: both absent reads back as no sides at all.
        values = self.maybe(lambda: self.some(self.num, 2, 4))
        preference = self.r.randint(10, 15) if values is None or self.chance() else None
        return {"preference": preference, "values": values}

    def head(self):
        # A head is stored under its type column: no type reads back as no head.
        return {"type": self.r.randint(10, 24),
                "blockId": self.maybe(lambda: self.r.choice(self.block_ids or ["none"])),
                "size": self.num()}

    def viewer_state(self):
        vec = lambda n: [self.num() for _ in range(n)]  # noqa: E731

        def plane():
            return {"enabled": self.boolean(), "value": self.num(),
                    "normal": self.maybe(lambda: vec(3))}

        grid = self.r.choice([
            {"type": "uniform", "value": self.boolean()},
            {"type": "perPlane", "value": {"xy": self.boolean(), "xz": self.boolean(),
                                           "yz": self.boolean()}},
        ])
        return {
            "camera": {"control": self.r.choice(["orbit", "trackball"]), "ortho": self.boolean(),
                       "up": self.r.choice(["Z", "Y"]), "position": vec(3), "quaternion": vec(4),
                       "target": vec(3), "zoom": self.num(), "panSpeed": self.num(),
                       "rotateSpeed": self.num(), "zoomSpeed": self.num(),
                       "holroyd": self.boolean()},
            "display": {"wireframe": self.boolean(), "transparent": self.boolean(),
                        "blackEdges": self.boolean(), "grid": grid,
                        "axesVisible": self.boolean(), "axesAtOrigin": self.boolean()},
            "material": {"metalness": self.num(), "roughness": self.num(),
                         "defaultOpacity": self.num(), "edgeColor": self.r.randint(0, 2**32 - 1),
                         "ambientIntensity": self.num(), "directIntensity": self.num()},
            "clipping": {"x": plane(), "y": plane(), "z": plane(),
                         "intersection": self.boolean(), "showPlanes": self.boolean(),
                         "objectColorCaps": self.boolean()},
            "explode": {"active": self.boolean(), "value": self.num()},
            "zebra": {"active": self.boolean(), "stripeCount": self.i32(),
                      "stripeDirection": self.num(), "colorScheme": self.text(),
                      "opacity": self.num(), "mappingMode": self.text()},
        }

    # ---- structure ---------------------------------------------------------------------

    def stack(self):
        return {"label": self.text(), "description": self.maybe(self.text),
                "isCollapsed": self.boolean(), "isPlot": self.boolean(),
                "isVisible": self.boolean(), "locked": self.boolean(), "opacity": self.num()}

    def metadata(self):
        return {"source": self.maybe(self.text), "usageCount": self.r.randint(0, 2**31 - 1),
                "createdAt": self.i64(), "updatedAt": self.i64(),
                "localization": self.maybe(self.json_object)}

    def block(self, bid):
        d = {"id": bid, "label": self.text(), "description": self.maybe(self.text),
             "version": self.i32(), "metadata": self.maybe(self.metadata, 0.7)}
        if d["metadata"] is not None and self.chance():
            d["thumbnail"] = self.blob()
        return d

    def instance(self, iid):
        return {"id": iid, "blockId": self.r.choice(self.block_ids), "version": self.i32(),
                "elementOverrides": self.maybe(lambda: [
                    {"key": k, "value": self.text()}
                    for k in sorted({self.word() for _ in range(self.r.randint(1, 4))})]),
                "duplicationArray": self.maybe(lambda: {
                    "rows": self.i32(), "cols": self.i32(), "rowSpacing": self.num(),
                    "colSpacing": self.num()})}

    def collection(self, cid, earlier):
        children = [{"id": b, "isCollection": False} for b in self.pick(self.block_ids, 3)]
        children += [{"id": c, "isCollection": True} for c in self.pick(earlier, 2)]
        children.sort(key=lambda c: c["id"])
        # Collections come back in label order (the label index covers their query).
        d = {"id": cid, "label": f"{cid} {self.text()}", "children": children,
             "metadata": self.maybe(self.metadata, 0.7)}
        if d["metadata"] is not None and self.chance():
            d["thumbnail"] = self.blob()
        return d

    def layer(self, lid):
        return {"id": lid, **self.stack(), "readonly": self.boolean(),
                "overrides": self.maybe(lambda: {"stroke": self.stroke(),
                                                 "background": self.background()})}

    # ---- elements ----------------------------------------------------------------------

    def base(self, eid, kind, z):
        return {
            "type": kind, "id": eid, "roundness": self.num(), "blending":
                self.maybe(lambda: self.r.randint(11, 17)),
            "background": self.some(self.background, 0, 2),
            "stroke": self.some(self.stroke, 0, 2),
            "opacity": self.num(), "x": self.num(), "y": self.num(), "width": self.num(),
            "height": self.num(), "angle": self.num(), "label": self.text(),
            "description": self.maybe(self.text), "isVisible": self.boolean(),
            "seed": self.i32(), "version": self.i32(), "versionNonce": self.i32(),
            "updated": self.i64(), "index": self.maybe(lambda: "a" + self.word()),
            "isPlot": self.boolean(), "isDeleted": self.boolean(),
            "groupIds": self.pick(self.group_ids), "blockIds": self.pick(self.block_ids),
            "regionIds": self.pick(self.region_ids),
            "instanceId": self.maybe(lambda: self.r.choice(self.instance_ids)),
            "layerId": self.maybe(lambda: self.r.choice(self.layer_ids), 0.7),
            "frameId": self.maybe(lambda: self.r.choice(self.frame_ids), 0.3),
            "boundElements": self.maybe(lambda: [
                {"id": bound, "type": self.r.choice(KINDS)}
                for bound in self.r.sample(self.ref_ids, min(2, len(self.ref_ids)))],
                0.3),
            "zIndex": z, "link": self.maybe(lambda: "https://example.org/" + self.word(), 0.3),
            "locked": self.boolean(), "customData": self.maybe(self.json_object, 0.3),
        }

    def grid(self):
        return {"columns": self.i32(), "gapX": self.num(), "gapY": self.num(),
                "firstPageAlone": self.boolean(), "scale": self.num()}

    def text_style(self):
        return {"isLtr": self.boolean(), "fontFamily": self.text(1),
                "bigFontFamily": self.text(1), "textAlign": self.r.randint(10, 12),
                "verticalAlign": self.r.randint(10, 12), "lineHeight": self.num(),
                "lineSpacing": {"value": self.num(),
                                "type": self.maybe(lambda: self.r.randint(10, 12))},
                "obliqueAngle": self.num(), "fontSize": self.num(), "widthFactor": self.num(),
                "isUpsideDown": self.boolean(), "isBackwards": self.boolean()}

    def binding(self):
        return {"elementId": self.r.choice(self.ref_ids), "focus": self.num(),
                "gap": self.num(), "fixedPoint": self.maybe(self.geometric),
                "point": self.maybe(lambda: {"index": self.i32(), "offset": self.num()}),
                "head": self.maybe(self.head)}

    def linear(self):
        def ref():
            return {"index": self.i32(), "handle": self.maybe(self.geometric)}

        return {
            "points": self.some(self.point, 0, 4),
            "lines": self.some(lambda: {"start": ref(), "end": ref()}, 0, 3),
            "pathOverrides": self.some(lambda: {
                "lineIndices": self.some(self.i32, 0, 3),
                "background": self.maybe(self.background),
                "stroke": self.maybe(self.stroke)}, 0, 2),
            "lastCommittedPoint": self.maybe(self.point),
            "startBinding": self.maybe(self.binding),
            "endBinding": self.maybe(self.binding),
        }

    def stack_element(self):
        return {"stackBase": self.stack(), "clip": self.boolean(),
                "labelVisible": self.boolean()}

    def own(self, kind):
        r = self.r
        if kind == "polygon":
            return {"sides": self.i32()}
        if kind == "ellipse":
            return {"ratio": self.num(), "startAngle": self.num(), "endAngle": self.num(),
                    "showAuxCrosshair": self.boolean()}
        if kind == "pdf":
            return {"fileId": self.maybe(self.file_ref), "gridConfig": self.grid()}
        if kind == "table":
            return {"style": {}, "fileId": self.maybe(self.file_ref), "gridConfig": self.grid()}
        if kind == "image":
            return {"fileId": self.maybe(self.file_ref), "status": r.randint(10, 12),
                    "scaleFlip": [self.r.choice([1, -1]), self.num()],
                    "crop": self.maybe(lambda: {k: self.num() for k in (
                        "x", "y", "width", "height", "naturalWidth", "naturalHeight")}),
                    "filter": self.maybe(self.image_filter)}
        if kind == "text":
            return {"style": self.text_style(), "text": self.text(0, 20),
                    "autoResize": self.boolean(),
                    "containerId": self.maybe(lambda: r.choice(self.ref_ids)),
                    "originalText": self.text(0, 20)}
        if kind == "line":
            return {**self.linear(), "wipeoutBelow": self.boolean()}
        if kind == "arrow":
            return {**self.linear(), "elbowed": self.boolean()}
        if kind == "freedraw":
            def ends():
                return {"cap": self.boolean(), "taper": self.num(), "easing": self.word()}
            return {"points": self.some(self.point, 0, 6), "size": self.num(),
                    "thinning": self.unit(), "smoothing": self.unit(), "streamline": self.unit(),
                    "easing": self.word(), "start": self.maybe(ends), "end": self.maybe(ends),
                    "pressures": self.some(self.unit, 0, 6),
                    "simulatePressure": self.boolean(),
                    "lastCommittedPoint": self.maybe(self.point),
                    "svgPath": self.maybe(lambda: "M 0 0 L " + self.word())}
        if kind == "frame":
            return self.stack_element()
        if kind == "plot":
            return {**self.stack_element(), "style": {},
                    "layout": {"margins": {k: self.num()
                                           for k in ("top", "right", "bottom", "left")}}}
        if kind == "doc":
            return {"style": {}, "text": self.text(0, 30), "gridConfig": self.grid(),
                    "fileId": self.maybe(self.file_ref),
                    "referencedFileIds": self.pick(self.file_ids, 3)}
        if kind == "model":
            d = {"modelType": self.maybe(lambda: r.choice(["step", "brep", "stl"])),
                 "code": self.maybe(lambda: self.text(0, 30)),
                 "fileIds": self.pick(self.file_ids, 3),
                 "viewerState": self.maybe(self.viewer_state)}
            if self.chance():
                d["thumbnail"] = self.blob()
            return d
        return {}

    def file_ref(self):
        return self.r.choice(self.file_ids) if self.file_ids else self.word()

    # ---- project -----------------------------------------------------------------------

    def actor(self):
        return {"identifier": self.word(), "name": self.maybe(self.text)}

    def charter(self):
        return {
            "title": self.text(), "description": self.maybe(self.text),
            "objective": self.text(), "phase": self.r.choice(["intent", "review", "delivery",
                                                              "closed"]),
            "closedReason": self.maybe(self.text),
            "requirements": [{"id": self.uid("req"), "statement": self.text(),
                              "must": self.boolean(),
                              "acceptanceCriteria": self.opt_list(self.text)}
                             for _ in range(self.r.randint(0, 3))],
            "constraints": [{"id": self.uid("con"), "statement": self.text(),
                             "hard": self.boolean()} for _ in range(self.r.randint(0, 3))],
            "decisions": [{"id": self.uid("dec"), "accepted": self.boolean(),
                           "decision": self.text(), "rationale": self.text(),
                           "issueIds": self.maybe(lambda: self.pick(self.issue_ids, 3) or
                                                  ["unknown-issue"]),
                           "decidedAt": self.i64()} for _ in range(self.r.randint(0, 3))],
            "stakeholders": self.opt_list(lambda: {"actor": self.actor(), "role": self.text()}),
            "updatedAt": self.i64(),
        }

    def anchor(self, kind):
        if kind == "canvas":
            return {"type": "canvas", "x": self.num(), "y": self.num()}
        if kind == "element":
            d = {"type": "element", "elementId": self.r.choice(self.ref_ids)}
            for k in ("anchorX", "anchorY"):
                if self.chance():
                    d[k] = self.num()
            return d
        d = {"type": "model", "elementId": self.r.choice(self.ref_ids),
             "point": [self.num(), self.num(), self.num()]}
        if self.chance():
            d["normal"] = [self.num(), self.num(), self.num()]
        if self.chance():
            d["viewerState"] = self.viewer_state()
        if self.chance():
            d["topologyId"] = "face:" + str(self.r.randint(0, 99))
        return d

    def message(self, earlier):
        reactions = self.maybe(lambda: {e: self.some(self.word, 1, 3)
                                        for e in sorted({self.r.choice(["+1", "eyes", "tada",
                                                                        "\U0001f600"])
                                                         for _ in range(3)})})
        return {"id": self.uid("msg"), "author": self.actor(), "content": self.text(0, 20),
                "replyToId": self.maybe(lambda: self.r.choice(earlier)) if earlier else None,
                "reactions": reactions, "createdAt": self.i64(),
                "editedAt": self.maybe(self.i64), "deletedAt": self.maybe(self.i64)}

    def issue(self, iid, local_id, anchor_kind):
        messages = []
        for _ in range(self.r.randint(0, 3)):
            messages.append(self.message([m["id"] for m in messages]))
        d = {"id": iid, "localId": local_id, "title": self.text(),
             "status": self.r.choice(["open", "closed", "dismissed"]),
             "dismissedReason": self.maybe(self.text), "messages": messages,
             "authorId": self.word(), "createdAt": self.i64(), "updatedAt": self.i64()}
        if self.chance(0.7):
            d["dueDate"] = self.i64()
        if anchor_kind is not None:
            d["anchor"] = self.anchor(anchor_kind)
        if self.chance(0.7):
            d["assigneeIds"] = self.distinct_words()
        if self.chance(0.7):
            d["followerIds"] = self.distinct_words()
        if self.chance(0.3):
            d["deletedAt"] = self.i64()
        return d

    def version_graph(self):
        """Chains of increasing schema versions, each opened by a checkpoint (after the first,
        through a migration) and holding checkpoints and the deltas recorded against them."""
        r = self.r
        chains, checkpoints, deltas = [], [], []
        version = r.randint(0, 3)
        schema = r.randint(1, 3)
        prev_cp = None
        chain_count = r.randint(2, 3)
        for c in range(chain_count):
            chain = {"id": self.uid("chain"), "schemaVersion": schema, "startVersion": version,
                     "endVersion": None, "migration": None, "rootCheckpointId": None}
            first_cp = None
            for _ in range(r.randint(1, 2)):
                data = self.blob(200)
                cp = {"id": self.uid("cp"), "parentId": prev_cp, "timestamp": self.i64(),
                      "description": self.maybe(self.text), "isManualSave": self.boolean(),
                      "userId": self.maybe(self.word), "versionNumber": version,
                      "schemaVersion": schema, "isSchemaBoundary": False, "data": data,
                      "sizeBytes": len(data)}
                checkpoints.append(cp)
                first_cp = first_cp or cp["id"]
                prev_cp = cp["id"]
                version += 1
                prev_delta = None
                for _ in range(r.randint(0, 3)):
                    payload = self.blob(100)
                    deltas.append({"id": self.uid("delta"), "parentId": prev_delta,
                                   "timestamp": self.i64(), "description": self.maybe(self.text),
                                   "isManualSave": self.boolean(), "userId": self.maybe(self.word),
                                   "versionNumber": version, "schemaVersion": schema,
                                   "baseCheckpointId": cp["id"], "payload": payload,
                                   "sizeBytes": len(payload)})
                    prev_delta = deltas[-1]["id"]
                    version += r.randint(1, 2)
            if self.chance(0.7):
                chain["rootCheckpointId"] = first_cp
            if chains:
                chain["migration"] = {
                    "fromSchemaVersion": chains[-1]["schemaVersion"], "toSchemaVersion": schema,
                    "migrationName": f"{chains[-1]['schemaVersion']}_to_{schema}",
                    "migrationChecksum": self.maybe(lambda: "%064x" % r.getrandbits(256)),
                    "appliedAt": self.i64(),
                    "boundaryCheckpointId": self.maybe(lambda: first_cp, 0.7)}
            if c < chain_count - 1:
                chain["endVersion"] = version - 1 + r.randint(0, 1)
                version = chain["endVersion"] + 1
                checkpoints_here = [cp for cp in checkpoints if cp["schemaVersion"] == schema]
                checkpoints_here[-1]["isSchemaBoundary"] = True
            chains.append(chain)
            schema += r.randint(1, 2)
        versions = checkpoints + deltas
        latest = max(versions, key=lambda v: v["versionNumber"])
        return {
            "userCheckpointVersionId": self.r.choice(checkpoints)["id"],
            "latestVersionId": latest["id"], "chains": chains, "checkpoints": checkpoints,
            "deltas": deltas,
            "metadata": {"currentVersion": latest["versionNumber"],
                         "currentSchemaVersion": latest["schemaVersion"],
                         "chainCount": len(chains),
                         "totalSize": sum(v["sizeBytes"] for v in versions)},
        }

    def files(self):
        files, data = {}, {}
        for fid in self.file_ids:
            revisions = {}
            for _ in range(self.r.randint(1, 3)):
                rid = self.uid("rev")
                payload = self.blob(3000)
                data[rid] = payload
                rev = {"id": rid, "sizeBytes": len(payload), "checksum": self.maybe(self.word),
                       "sourceName": self.maybe(lambda: self.word() + ".step"),
                       "mimeType": self.r.choice(["model/step", "image/png",
                                                  "application/pdf"]),
                       "message": self.maybe(self.text), "created": self.i64(),
                       "lastRetrieved": self.maybe(self.i64)}
                if self.chance(0.7):
                    loc = {"kind": self.r.choice(["relative", "absolute"]),
                           "path": self.r.choice(["parts/" + self.word() + ".step",
                                                  "/srv/files/" + self.word()])}
                    if self.chance():
                        loc["originalPath"] = "C:/Users/" + self.word()
                    rev["locator"] = loc
                revisions[rid] = rev
            files[fid] = {"id": fid, "activeRevisionId": self.r.choice(list(revisions)),
                          "updated": self.i64(), "revisions": revisions,
                          "version": self.maybe(self.i32)}
        return files, data

    # ---- the document ------------------------------------------------------------------

    def document(self):
        r = self.r
        scale = max(1, self.count // 50)
        self.layer_ids = [self.uid("layer") for _ in range(r.randint(1, 3) + scale // 10)]
        self.group_ids = [self.uid("group") for _ in range(r.randint(0, 3) + scale // 10)]
        self.region_ids = [self.uid("region") for _ in range(r.randint(0, 2) + scale // 20)]
        self.block_ids = [self.uid("block") for _ in range(r.randint(1, 3) + scale // 10)]
        self.instance_ids = [self.uid("inst") for _ in range(r.randint(1, 3) + scale // 10)]
        collection_ids = [self.uid("coll") for _ in range(r.randint(0, 3))]
        self.file_ids = [self.uid("file") for _ in range(r.randint(1, 3))]
        self.issue_ids = [self.uid("issue") for _ in range(r.randint(4, 5))]

        offset = r.randrange(len(KINDS))
        kinds = [KINDS[(offset + i) % len(KINDS)] for i in range(self.count)]
        self.element_ids = [self.uid("el") for _ in kinds]
        self.ref_ids = self.element_ids or ["no-element"]
        self.frame_ids = [e for e, k in zip(self.element_ids, kinds) if k == "frame"] or \
            ["no-frame"]
        elements = []
        for i, (eid, kind) in enumerate(zip(self.element_ids, kinds)):
            elements.append({**self.base(eid, kind, i), **self.own(kind)})

        collections = []
        for cid in collection_ids:
            collections.append(self.collection(cid, [c["id"] for c in collections]))
        files, files_data = self.files()
        anchor_kinds = [None, "canvas", "element", "model"]
        anchor_offset = r.randrange(4)
        doc = {
            "id": "doc-" + self.word(), "version": str(r.randint(1, 9)), "source": self.text(),
            "type": "drawing",
            "dictionary": {self.word() + str(i): self.text() for i in range(r.randint(1, 4))},
            "thumbnail": self.blob(),
            "charter": self.charter(),
            "issues": [self.issue(iid, n + 1, anchor_kinds[(n + anchor_offset) % 4])
                       for n, iid in enumerate(self.issue_ids)],
            "elements": elements,
            "blocks": [self.block(b) for b in self.block_ids],
            "blockInstances": [self.instance(i) for i in self.instance_ids],
            "blockCollections": collections,
            "groups": [{"id": g, **self.stack()} for g in self.group_ids],
            "regions": [{"id": g, **self.stack(), "booleanOperation": r.randint(10, 13)}
                        for g in self.region_ids],
            "layers": [self.layer(lid) for lid in self.layer_ids],
            "localState": {
                "scrollX": self.num(), "scrollY": self.num(), "zoom": self.num(),
                "isBindingEnabled": self.boolean(),
                "currentItemStroke": self.maybe(self.stroke, 0.7),
                "currentItemBackground": self.maybe(self.background, 0.7),
                "currentItemOpacity": self.unit(), "currentItemFontFamily": self.text(1),
                "currentItemFontSize": self.num(), "currentItemTextAlign": r.randint(10, 12),
                "currentItemStartLineHead": self.maybe(self.head, 0.7),
                "currentItemEndLineHead": self.maybe(self.head, 0.7),
                "currentItemRoundness": self.num(), "penMode": self.boolean(),
                "viewModeEnabled": self.boolean(), "objectsSnapModeEnabled": self.boolean(),
                "gridModeEnabled": self.boolean(), "outlineModeEnabled": self.boolean(),
                "manualSaveMode": self.boolean(), "decimalPlaces": r.randint(0, 8)},
            "globalState": {"viewBackgroundColor": r.choice(["#ffffff", "#1e1e1e", "ivory"]),
                            "lockBackgroundColor": self.boolean()},
            "versionGraph": self.version_graph(),
            "files": files,
            "filesData": files_data,
        }
        return doc


# Rows of the groups or regions stack (`kind`), `count` of them with ids after the generated
# ones: enough of them fill more than one page of a table without rowids.
def stack_rows(kind, count):
    rows = [{"id": f"{kind[:-1]}-x{i:04d}", "label": f"{kind} {i}", "description": None,
             "isCollapsed": False, "isPlot": False, "isVisible": True, "locked": False, "opacity": 1.0}
            for i in range(count)]
    if kind == "regions":
        for row in rows:
            row["booleanOperation"] = 10
    return rows


def changed(plain, sql, *parameters):
    """The plain database image `plain` after one statement of SQL."""
    connection = sqlite3.connect(":memory:")
    connection.deserialize(plain)
    connection.execute(sql, parameters)
    connection.commit()
    out = connection.serialize()
    connection.close()
    return out


def make_document(seed, elements=40):
    """A valid document tree for `serialize_jex`, the same for the same seed and size."""
    return _Gen(seed, elements).document()


def expected_after_read(canonical):
    """The canonical form of a document (the built dict of its input) as `parse_jex` gives it
    back: no `filesData`, and version payloads left in the file (empty bytes in the graph)."""
    out = dict(canonical)
    out.pop("filesData", None)
    graph = out.get("versionGraph")
    if graph is not None:
        graph = dict(graph)
        graph["checkpoints"] = [{**c, "data": b""} for c in graph["checkpoints"]]
        graph["deltas"] = [{**d, "payload": b""} for d in graph["deltas"]]
        out["versionGraph"] = graph
    return out


# ---- coverage ------------------------------------------------------------------------------

_MAPS = {"dictionary", "files", "revisions", "filesData", "reactions"}


def present_paths(doc):
    """The key paths that hold a value in `doc`: list positions and map keys left out, element
    paths under their kind and under "*", anchors under their type. False, None, empty lists
    and empty bytes count as no value."""
    seen = set()

    def walk(value, path, last):
        if value is None or value is False or value == [] or value == b"":
            return
        seen.add(path)
        if isinstance(value, dict):
            if path == "elements":
                for p in (f"elements.{value['type']}", "elements.*"):
                    seen.add(p)
                    for k, v in value.items():
                        walk(v, f"{p}.{k}", k)
                return
            if path == "issues.anchor":
                path = f"issues.anchor.{value['type']}"
                seen.add(path)
            for k, v in value.items():
                walk(v, path if last in _MAPS else f"{path}.{k}", k)
        elif isinstance(value, list):
            for v in value:
                walk(v, path, last)

    for k, v in doc.items():
        walk(v, k, k)
    return seen


_STYLE = [
    "background.content.tiling.spacing", "background.content.tiling.offsetY",
    "background.content.hatch.customPattern.lines.dashPattern",
    "background.content.hatch.patternOrigin.mirroring", "background.content.imageFilter",
    "background.content.preference", "stroke.content.hatch.customPattern.description",
    "stroke.content.tiling", "stroke.style.dash", "stroke.style.dashLineOverride",
    "stroke.style.cap", "stroke.style.join", "stroke.style.dashCap", "stroke.style.miterLimit",
    "stroke.style.preference", "stroke.placement", "stroke.strokeSides.values",
    "stroke.strokeSides.preference",
]
_BASE = ["blending", "description", "index", "groupIds", "blockIds", "regionIds", "instanceId",
         "layerId", "frameId", "boundElements", "link", "customData", "isDeleted", "locked"]
_LINEAR = ["points.mirroring", "lines.start.handle", "lines.end", "pathOverrides.lineIndices",
           "pathOverrides.background", "pathOverrides.stroke.strokeSides",
           "lastCommittedPoint", "startBinding.head.blockId", "startBinding.fixedPoint",
           "endBinding.point", "endBinding.head"]

COVERAGE = [
    *[f"elements.{k}" for k in KINDS],
    *[f"elements.*.{p}" for p in _STYLE + _BASE],
    *[f"elements.line.{p}" for p in _LINEAR + ["wipeoutBelow"]],
    *[f"elements.arrow.{p}" for p in _LINEAR + ["elbowed"]],
    "elements.freedraw.pressures", "elements.freedraw.start", "elements.freedraw.end.cap",
    "elements.freedraw.svgPath", "elements.freedraw.lastCommittedPoint",
    "elements.freedraw.points",
    "elements.image.crop", "elements.image.filter", "elements.image.fileId",
    "elements.pdf.gridConfig.firstPageAlone", "elements.pdf.fileId", "elements.table.fileId",
    "elements.doc.referencedFileIds", "elements.doc.fileId",
    "elements.frame.stackBase.description", "elements.frame.clip",
    "elements.plot.layout.margins", "elements.plot.stackBase.isCollapsed",
    "elements.model.viewerState.display.grid", "elements.model.viewerState.clipping.x.normal",
    "elements.model.thumbnail", "elements.model.fileIds", "elements.model.code",
    "elements.model.modelType", "elements.text.containerId",
    "elements.text.style.lineSpacing.type", "elements.polygon.sides",
    "elements.ellipse.showAuxCrosshair",
    "thumbnail", "dictionary", "globalState.lockBackgroundColor",
    "blocks.metadata.localization", "blocks.metadata.source", "blocks.thumbnail",
    "blocks.description", "blockCollections.metadata", "blockCollections.thumbnail",
    "blockCollections.children.isCollection", "blockInstances.elementOverrides",
    "blockInstances.duplicationArray", "groups.description", "regions.booleanOperation",
    "layers.overrides.stroke", "layers.overrides.background", "layers.readonly",
    "localState.currentItemStroke", "localState.currentItemBackground",
    "localState.currentItemStartLineHead.blockId", "localState.currentItemEndLineHead",
    "charter.requirements.acceptanceCriteria", "charter.constraints.hard",
    "charter.decisions.issueIds", "charter.stakeholders.actor.name", "charter.closedReason",
    "charter.description",
    "issues.messages.reactions", "issues.messages.replyToId", "issues.messages.editedAt",
    "issues.messages.deletedAt", "issues.anchor.canvas", "issues.anchor.element.anchorX",
    "issues.anchor.element.anchorY", "issues.anchor.model.viewerState",
    "issues.anchor.model.normal", "issues.anchor.model.topologyId", "issues.assigneeIds",
    "issues.followerIds", "issues.dueDate", "issues.deletedAt", "issues.dismissedReason",
    "versionGraph.chains.migration.migrationChecksum",
    "versionGraph.chains.migration.boundaryCheckpointId", "versionGraph.chains.rootCheckpointId",
    "versionGraph.chains.endVersion", "versionGraph.checkpoints.data",
    "versionGraph.checkpoints.parentId", "versionGraph.checkpoints.isSchemaBoundary",
    "versionGraph.checkpoints.description", "versionGraph.deltas.payload",
    "versionGraph.deltas.parentId", "versionGraph.deltas.userId",
    "files.revisions.locator.originalPath", "files.revisions.checksum",
    "files.revisions.lastRetrieved", "files.version", "filesData",
]
