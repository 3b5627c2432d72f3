"""The IFC preview: a triangulated scene of an ifcopenshell model with colours from its
styles and materials and text literals outlined with build123d."""

import json
import math
import os

if __package__:  # the copy beside jexpy (jexpy.tessellate)
    from .shim_ocp import DEFAULT_PART_COLOR
else:
    from shim_ocp import DEFAULT_PART_COLOR

TEXT_OUTLINE_COLOR = "#111827"
IFC_MAX_EDGE_PAIRS = 20000
IFC_MAX_TEXT_SEGMENTS = 20000
IFC_MAX_TEXT_LITERALS = 64
IFC_MAX_LITERAL_CHARS = 256
IFC_TEXT_EDGE_SAMPLES = 8

_COLOR_ATTRIBUTES = ("get_color", "diffuse", "surface", "surface_colour", "surfaceColor",
                     "SurfaceColour", "color", "Colour", "DiffuseColour")
_ATTRIBUTE_TRIPLES = (("Red", "Green", "Blue"), ("red", "green", "blue"), ("r", "g", "b"),
                      ("R", "G", "B"))
_INFO_TRIPLES = (("Red", "Green", "Blue"), ("red", "green", "blue"), ("r", "g", "b"))
_STYLE_WALK = ("Styles", "SurfaceStyles", "StyledByItem", "HasRepresentation",
               "Representations", "Items", "Material", "Materials", "RelatingMaterial",
               "MaterialLayers", "MaterialProfiles", "MaterialConstituents", "ForLayerSet",
               "ForProfileSet", "RepresentationMaps")
_IDENTITY_LOC = [[0, 0, 0], [0, 0, 0, 1]]


def _ifc_threads():
    raw = os.environ.get("PYTHON_SANDBOX_IFC_THREADS", "").strip()
    if raw.isdigit() and int(raw) > 0:
        return max(1, min(16, int(raw)))
    return max(1, min(8, os.cpu_count() or 1))


def _value(value, fallback=None):
    if callable(value):
        try:
            value = value()
        except TypeError:
            pass
        except Exception:
            return fallback
    return value


def _number(value, fallback=0.0):
    value = _value(value, fallback)
    value = getattr(value, "wrappedValue", value)
    try:
        number = float(value)
    except (TypeError, ValueError):
        return fallback
    return number if math.isfinite(number) else fallback


def _text(value, fallback=None):
    value = _value(value, fallback)
    value = getattr(value, "wrappedValue", value)
    if value is None:
        return fallback
    text = str(value).strip()
    return text or fallback


def _info(obj):
    try:
        info = obj.get_info()
        return info if isinstance(info, dict) else {}
    except Exception:
        return {}


def _three(value):
    value = _value(value)
    if value is None or isinstance(value, (str, bytes)):
        return None
    if isinstance(value, (list, tuple)) and len(value) >= 3:
        try:
            return tuple(float(_value(v)) for v in value[:3])
        except (TypeError, ValueError):
            return None
    for name in ("components", "components_"):
        inner = getattr(value, name, None)
        if inner is not None and inner is not value:
            got = _three(inner)
            if got:
                return got
    for names in _ATTRIBUTE_TRIPLES:
        if all(hasattr(value, n) for n in names):
            try:
                return tuple(_number(getattr(value, n)) for n in names)
            except Exception:
                pass
    info = _info(value)
    for names in _INFO_TRIPLES:
        if all(n in info for n in names):
            return tuple(_number(info[n]) for n in names)
    return None


def _hex_color(rgb):
    if any(c > 1 for c in rgb):
        rgb = tuple(c / 255 for c in rgb)
    return "#" + "".join(f"{round(max(0.0, min(1.0, c)) * 255):02x}" for c in rgb)


def _style_alpha(style):
    transparency = None
    for name in ("transparency", "Transparency"):
        if hasattr(style, name):
            transparency = _number(getattr(style, name), 0.0)
            break
    info = _info(style)
    if "Transparency" in info and info["Transparency"] is not None:
        transparency = _number(info["Transparency"], 0.0)
    return max(0.0, min(1.0, 1.0 - (transparency or 0.0)))


def _style_color(style, depth=0):
    """(hex colour, alpha) of a style-like object, or None."""
    try:
        alpha = _style_alpha(style)
        for name in _COLOR_ATTRIBUTES:
            if hasattr(style, name):
                rgb = _three(getattr(style, name))
                if rgb:
                    return _hex_color(rgb), alpha
        children = getattr(style, "Styles", None)
        if children and depth < 5:
            for child in (children if isinstance(children, (list, tuple)) else [children]):
                got = _style_color(child, depth + 1)
                if got:
                    return got[0], min(alpha, got[1])
        rgb = _three(style)
        if rgb:
            return _hex_color(rgb), alpha
    except Exception:
        return None
    return None


def _style_candidates(element):
    found, seen = [], set()

    def walk(obj, depth):
        if obj is None or depth > 5:
            return
        if isinstance(obj, (list, tuple)):
            for item in obj:
                walk(item, depth)
            return
        if id(obj) in seen or isinstance(obj, (str, bytes, int, float)):
            return
        seen.add(id(obj))
        try:
            type_name = obj.is_a() if hasattr(obj, "is_a") else type(obj).__name__
        except Exception:
            type_name = type(obj).__name__
        if "Style" in str(type_name) or _style_color(obj):
            found.append(obj)
        for name in _STYLE_WALK:
            try:
                child = getattr(obj, name, None)
            except Exception:
                child = None
            if child is not None:
                walk(child, depth + 1)

    for start in ("Representation", "HasAssociations"):
        try:
            walk(getattr(element, start, None), 0)
        except Exception:
            pass
    return found


def _group_color(geometry, material_id, element_styles):
    try:
        materials = list(getattr(geometry, "materials", None) or [])
        if 0 <= material_id < len(materials):
            material = materials[material_id]
            got = _style_color(material)
            if got:
                name = _text(getattr(material, "Name", None)) or _text(getattr(material, "name", None))
                return got[0], got[1], name
    except Exception:
        pass
    for style in element_styles:
        got = _style_color(style)
        if got:
            return got[0], got[1], _text(getattr(style, "Name", None))
    return DEFAULT_PART_COLOR, 1.0, None


def _ifc_type(entity):
    try:
        return entity.is_a()
    except Exception:
        return type(entity).__name__


def _part_metadata(entity, color, alpha, material):
    entries = [
        ("expressID", entity.id()), ("globalId", _text(getattr(entity, "GlobalId", None)) or str(entity.id())),
        ("type", _ifc_type(entity)), ("name", _text(getattr(entity, "Name", None))),
        ("description", _text(getattr(entity, "Description", None))),
        ("objectType", _text(getattr(entity, "ObjectType", None))),
        ("tag", _text(getattr(entity, "Tag", None))),
        ("predefinedType", _text(getattr(entity, "PredefinedType", None))),
        ("color", color), ("alpha", alpha), ("material", material)]
    return {k: v for k, v in entries if v is not None and v != "" and v != {}}


def _triangle_edges(faces):
    pairs = set()
    for i in range(0, len(faces) - 2, 3):
        a, b, c = faces[i:i + 3]
        for p, q in ((a, b), (b, c), (c, a)):
            if p != q:
                pairs.add((min(p, q), max(p, q)))
    return sorted(pairs)


def _solid_part(name, part_id, color, alpha, metadata, vertices, triangles, normals, edges):
    pair_count = len(edges) // 6
    return {
        "version": 2, "name": name, "id": part_id, "loc": _IDENTITY_LOC, "type": "shapes",
        "subtype": "solid", "color": color, "alpha": alpha, "state": [1, 1], "ifc": metadata,
        "shape": {"vertices": vertices, "triangles": triangles, "normals": normals, "edges": edges,
                  "obj_vertices": vertices, "face_types": [0],
                  "edge_types": [0] * max(1, pair_count),
                  "triangles_per_face": [len(triangles) // 3],
                  "segments_per_edge": [1] * pair_count}}


def _shape_parts(entity, geometry):
    verts = [float(v) for v in geometry.verts]
    if not all(math.isfinite(v) for v in verts):
        verts = [v if math.isfinite(v) else 0.0 for v in verts]
    faces = [int(f) for f in geometry.faces]
    if len(verts) < 9 or len(faces) < 3:
        return []
    normals = [float(n) for n in (getattr(geometry, "normals", None) or [])]
    if len(normals) != len(verts):
        normals = [0.0] * len(verts)
    edge_list = [int(e) for e in (getattr(geometry, "edges", None) or [])]
    pairs = [(edge_list[i], edge_list[i + 1]) for i in range(0, len(edge_list) - 1, 2)]
    if not pairs and len(faces) // 3 <= IFC_MAX_EDGE_PAIRS:
        pairs = _triangle_edges(faces)
    if len(pairs) > IFC_MAX_EDGE_PAIRS:
        pairs = []
    count = len(verts) // 3
    edges = []
    for a, b in pairs:
        if 0 <= a < count and 0 <= b < count:
            edges.extend(verts[a * 3:a * 3 + 3] + verts[b * 3:b * 3 + 3])
    raw_ids = list(getattr(geometry, "material_ids", None) or [])
    groups = {}
    for t in range(len(faces) // 3):
        mid = raw_ids[t] if t < len(raw_ids) else -1
        if not isinstance(mid, int) or isinstance(mid, bool):
            mid = -1
        groups.setdefault(mid, []).extend(faces[t * 3:t * 3 + 3])
    ifc_type = _ifc_type(entity)
    name = _text(getattr(entity, "Name", None))
    label = f"{name} ({ifc_type})" if name else f"{ifc_type} #{entity.id()}"
    base_id = f"ifc/{ifc_type}/{entity.id()}"
    styles = _style_candidates(entity)
    parts = []
    for n, (mid, triangles) in enumerate(groups.items(), start=1):
        color, alpha, material = _group_color(geometry, mid, styles)
        metadata = _part_metadata(entity, color, alpha, material)
        if len(groups) == 1:
            parts.append(_solid_part(label, base_id, color, alpha, metadata, verts, triangles,
                                     normals, edges))
        else:
            parts.append(_solid_part(f"{label} [mat {n}]", f"{base_id}/m{mid}", color, alpha,
                                     metadata, verts, triangles, normals, edges if n == 1 else []))
    return parts


def _text_parts(model):
    try:
        from build123d import Align, Text
    except Exception:
        return []
    parts, segments = [], 0
    try:
        literals = list(model.by_type("IfcTextLiteral"))[:IFC_MAX_TEXT_LITERALS]
    except Exception:
        return []
    for literal in literals:
        if segments >= IFC_MAX_TEXT_SEGMENTS:
            break
        try:
            text = _text(getattr(literal, "Literal", None))
            family, size = None, 0.0
            for styled in getattr(literal, "StyledByItem", None) or []:
                for style in _style_candidates_flat(styled):
                    if _ifc_type(style) == "IfcTextStyleFontModel" or hasattr(style, "FontFamily"):
                        fam = getattr(style, "FontFamily", None)
                        fam = fam[0] if isinstance(fam, (list, tuple)) and fam else fam
                        family = family or _text(fam)
                        size = size or _number(getattr(style, "FontSize", None), 0.0)
            if not text or not family or size <= 0:
                continue
            text = text[:IFC_MAX_LITERAL_CHARS]
            outline = Text(text, font_size=size, font=family, align=(Align.MIN, Align.MIN))
            location = getattr(getattr(literal, "Placement", None), "Location", None)
            coords = list(getattr(location, "Coordinates", None) or [0, 0])
            ox, oy = (float(coords[0]) if coords else 0.0), (float(coords[1]) if len(coords) > 1 else 0.0)
            ref = getattr(getattr(literal, "Placement", None), "RefDirection", None)
            ratios = list(getattr(ref, "DirectionRatios", None) or [1, 0])
            dx, dy = float(ratios[0]), float(ratios[1]) if len(ratios) > 1 else 0.0
            length = math.hypot(dx, dy)
            dx, dy = (1.0, 0.0) if length <= 1e-9 else (dx / length, dy / length)
            px, py = -dy, dx
            edges = []
            for edge in outline.edges():
                points = [edge.position_at(i / (IFC_TEXT_EDGE_SAMPLES - 1))
                          for i in range(IFC_TEXT_EDGE_SAMPLES)]
                placed = [[ox + p.X * dx + p.Y * px, oy + p.X * dy + p.Y * py, p.Z] for p in points]
                for a, b in zip(placed, placed[1:]):
                    if segments >= IFC_MAX_TEXT_SEGMENTS:
                        break
                    edges.append([a, b])
                    segments += 1
            if edges:
                parts.append({
                    "version": 2, "name": f"{text} ({family})", "id": f"ifc/IfcTextLiteral/{literal.id()}",
                    "loc": _IDENTITY_LOC, "type": "edges", "color": TEXT_OUTLINE_COLOR, "width": 2,
                    "state": [3, 1],
                    "ifc": {"expressID": literal.id(), "type": "IfcTextLiteral", "name": text,
                            "fontFamily": family, "fontSize": size},
                    "shape": {"vertices": [], "triangles": [], "normals": [], "edges": edges,
                              "obj_vertices": [], "face_types": [], "edge_types": [0] * len(edges)}})
        except Exception:
            continue
    return parts


def _style_candidates_flat(styled):
    found = []

    def walk(obj, depth):
        if obj is None or depth > 5:
            return
        if isinstance(obj, (list, tuple)):
            for item in obj:
                walk(item, depth)
            return
        found.append(obj)
        for name in ("Styles", "TextCharacterAppearance", "TextFontStyle"):
            child = getattr(obj, name, None)
            if child is not None:
                walk(child, depth + 1)

    walk(styled, 0)
    return found


def _is_ifc_model(value):
    return hasattr(value, "by_type") and hasattr(value, "by_id") and type(value).__name__ == "file"


def plotvane_collect_ifc_preview(job_globals, fallback_path=None, limit=0):
    model = None
    for value in list(job_globals.get("__plotvane_ifc_show_candidates__") or []):
        if _is_ifc_model(value):
            model = value
    if model is None:
        for value in list(job_globals.values()):
            if _is_ifc_model(value):
                model = value
    if model is None and fallback_path and os.path.isfile(fallback_path):
        import ifcopenshell
        model = ifcopenshell.open(fallback_path)
    if model is None:
        raise RuntimeError("IFC Python script did not produce an ifcopenshell model.")
    try:
        import ifcopenshell.geom as geom
    except Exception as exc:
        raise RuntimeError(f"IfcOpenShell geometry support is unavailable: {exc}") from exc
    settings = geom.settings()
    for key in ("use-world-coords", "weld-vertices"):
        try:
            settings.set(key, True)
        except Exception:
            pass
    try:
        settings.set("generate-uvs", False)
    except Exception:
        pass
    try:
        iterator = geom.iterator(settings, model, _ifc_threads())
    except TypeError:
        iterator = geom.iterator(settings, model)
    parts = []
    if iterator.initialize():
        while True:
            shape = iterator.get()
            try:
                entity = model.by_id(shape.id)
            except Exception:
                entity = None
            if entity is not None and _ifc_type(entity) not in ("IfcOpeningElement", "IfcVirtualElement"):
                parts.extend(_shape_parts(entity, shape.geometry))
            if not iterator.next():
                break
    parts.extend(_text_parts(model))
    try:
        projects = list(model.by_type("IfcProject"))
    except Exception:
        projects = []
    name = (_text(getattr(projects[0], "Name", None)) if projects else None) or "IFC Model"
    try:
        literal_count = len(list(model.by_type("IfcTextLiteral")))
    except Exception:
        literal_count = 0
    scene = {"version": 2, "name": name, "id": "ifc-model", "loc": _IDENTITY_LOC, "parts": parts,
             "metadata": {"source": "ifcopenshell", "elementCount": len(parts),
                          "schema": getattr(model, "schema", None), "textLiteralCount": literal_count,
                          "hasRenderableGeometry": bool(parts)}}
    text = json.dumps(scene, separators=(",", ":"))
    if limit and limit > 0 and len(text.encode("utf-8")) > limit:
        return None
    return text
