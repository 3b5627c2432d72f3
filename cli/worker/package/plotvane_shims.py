"""CAD shims of the worker: fonts, previews, model files, output captures and model modules.

Model code is written against public CAD libraries (build123d with ocp_vscode's `show`,
ifcopenshell, ezdxf). Inside a job these produce previews and files instead of opening
viewers. The snippet constants at the end carry the same logic as source for generated
preludes of other Python environments.
"""

import base64
import builtins
import glob
import importlib.abc
import importlib.machinery
import importlib.util
import json
import math
import os
import re
import sys
import time
import types
import unicodedata

DEFAULT_PART_COLOR = "#2650fe"
TEXT_OUTLINE_COLOR = "#111827"
IFC_MAX_EDGE_PAIRS = 20000
IFC_MAX_TEXT_SEGMENTS = 20000
IFC_MAX_TEXT_LITERALS = 64
IFC_MAX_LITERAL_CHARS = 256
IFC_TEXT_EDGE_SAMPLES = 8

# ---------------------------------------------------------------------------------------
# Fonts

_STYLE_WORDS = ("regular", "bold", "italic", "light", "medium", "semibold", "semi-bold",
                "extrabold", "extra-bold", "thin", "black")
_TRAILING_STYLE = re.compile(
    r"(?:[- ](?:" + "|".join(re.escape(w) for w in sorted(_STYLE_WORDS, key=len, reverse=True))
    + r"))+$", re.IGNORECASE)
_FONT_MEDIA_TYPES = ("font/ttf", "font/truetype", "font/otf", "font/opentype")

_font_aliases = {}
_font_display_names = set()


class FontEnum:
    """An immutable manifest of font names: by position, by name (any case) or as an
    attribute (non-word characters as "_")."""

    __slots__ = ("_names", "_by_name", "_by_attribute")

    def __init__(self, names):
        kept = [str(n).strip() for n in names]
        kept = [n for n in kept if n]
        by_name, by_attribute = {}, {}
        for name in kept:
            by_name.setdefault(name.casefold(), name)
            attribute = re.sub(r"\W+", "_", name).strip("_").casefold()
            if attribute and not attribute[0].isdigit():
                by_attribute.setdefault(attribute, name)
        object.__setattr__(self, "_names", tuple(kept))
        object.__setattr__(self, "_by_name", by_name)
        object.__setattr__(self, "_by_attribute", by_attribute)

    def __setattr__(self, name, value):
        raise AttributeError("FontEnum is immutable")

    def __iter__(self):
        return iter(self._names)

    def __len__(self):
        return len(self._names)

    def __getitem__(self, key):
        if isinstance(key, (int, slice)):
            return self._names[key]
        found = self._by_name.get(str(key).strip().casefold())
        if found is None:
            raise KeyError(f"Unknown font '{key}'")
        return found

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        found = self._by_attribute.get(name.casefold())
        if found is None:
            raise AttributeError(f"Unknown font '{name}'")
        return found

    def __repr__(self):
        return f"FontEnum({list(self._names)!r})"

    __str__ = __repr__


def _font_family(stem):
    return _TRAILING_STYLE.sub("", stem).strip()


def _add_font(name, path):
    stem = os.path.splitext(os.path.basename(str(name)))[0].strip()
    if not stem:
        return
    family = _font_family(stem)
    names = [stem]
    if family:
        names.append(family)
        for variant in (re.sub(r"([a-z])([A-Z])", r"\1 \2", family), family.replace("-", " ")):
            if variant != family:
                names.append(variant)
    for alias in names:
        _font_display_names.add(alias)
        _font_aliases[alias.casefold()] = path


def _is_font_file(entry, path):
    mime = str(entry.get("mime_type") or entry.get("mimeType") or "").lower()
    return mime in _FONT_MEDIA_TYPES or path.lower().endswith((".ttf", ".otf"))


def _system_font_files():
    home = os.path.expanduser("~")
    folders = ["/usr/share/fonts", "/usr/local/share/fonts", "/opt/fonts",
               os.path.join(home, ".fonts"), os.path.join(home, ".local", "share", "fonts")]
    found = []
    for folder in folders:
        for pattern in ("*.ttf", "*.otf", "*.TTF", "*.OTF"):
            try:
                found.extend(glob.glob(os.path.join(folder, "**", pattern), recursive=True))
            except OSError:
                pass
    return found


def _register_with_kernel(paths):
    try:
        from OCP.Font import Font_FA_Regular, Font_FontMgr
        from OCP.TCollection import TCollection_AsciiString
    except Exception:
        return
    try:
        manager = Font_FontMgr.GetInstance_s()
    except Exception:
        return
    for path in paths:
        try:
            font = manager.CheckFont(path)
            if font is None:
                continue
            font.SetFontPath(Font_FA_Regular, TCollection_AsciiString(path))
            manager.RegisterFont(font, True)
            family = font.FontName().ToCString()
            if family:
                _font_display_names.add(family)
                _font_aliases[family.casefold()] = path
        except Exception:
            continue


def resolve_font(family="Arial"):
    """The file of a mounted or system font, looked up by family name."""
    requested = str(family).strip()
    key = requested.casefold()
    for candidate in (key, key.replace("_", " "), key.replace("-", " "), key.replace(" ", "")):
        if candidate in _font_aliases:
            return _font_aliases[candidate]
    available = ", ".join(sorted(_font_aliases)) or "none"
    raise ValueError(f"Font '{family}' is not mounted. Available fonts: {available}")


def _patch_make_text():
    try:
        from build123d import Compound
    except Exception:
        return
    import inspect

    raw = inspect.getattr_static(Compound, "make_text", None)
    if raw is None:
        return
    inner = getattr(raw, "__func__", raw)
    if getattr(inner, "__plotvane_font_resolver__", False):
        return

    def make_text(cls, *args, **kwargs):
        if len(args) < 4 and "font_path" not in kwargs:
            family = kwargs.get("font", args[2] if len(args) > 2 else "Arial")
            kwargs["font_path"] = builtins.resolve_font(family)
        return inner(cls, *args, **kwargs)

    make_text.__plotvane_font_resolver__ = True
    Compound.make_text = classmethod(make_text)


def plotvane_install_fonts(files):
    """Register the mounted fonts (and, on Linux, the system's) and publish the font names."""
    for entry in (files or {}).values():
        path = str(entry.get("path") or "")
        if path and _is_font_file(entry, path):
            _add_font(entry.get("name") or os.path.basename(path), path)
    if sys.platform.startswith("linux"):
        for path in _system_font_files():
            try:
                _add_font(os.path.basename(path), path)
            except Exception:
                pass
    if _font_aliases:
        _register_with_kernel(sorted(set(_font_aliases.values())))
    builtins.resolve_font = resolve_font
    builtins.FontEnum = FontEnum
    builtins.FONTS = FontEnum(sorted(_font_display_names))
    _patch_make_text()


# ---------------------------------------------------------------------------------------
# Model dependency test, flattening and tessellation


def plotvane_is_model_dependency_call():
    """True when a function of a model module (jex_model.*) is on the call stack."""
    frame = sys._getframe(1)
    while frame is not None:
        if str(frame.f_globals.get("__name__", "")).startswith("jex_model."):
            return True
        frame = frame.f_back
    return False


def plotvane_flatten_candidates(*objects):
    flat = []

    def walk(value):
        if value is None:
            return
        if isinstance(value, (list, tuple, set)):
            for item in value:
                walk(item)
        else:
            flat.append(value)

    walk(objects)
    return flat


def plotvane_tessellate_to_buffer_json(*objects, **options):
    from ocp_tessellate.convert import tessellate_group, to_ocpgroup
    from ocp_tessellate.utils import numpy_to_buffer_json

    if options.get("names") is None and options.get("name") is not None:
        options["names"] = [options.pop("name")]
    if options.get("default_color") is None:
        options["default_color"] = DEFAULT_PART_COLOR
    group, instances = to_ocpgroup(*objects, **options)
    meshed, shapes = tessellate_group(group, instances, options)[:2]
    return json.dumps(numpy_to_buffer_json({"instances": meshed, "shapes": shapes}))


def plotvane_install_ocp_vscode_shim(show, job_globals=None):
    """Replace ocp_vscode by a module whose show and show_object are `show`."""

    class Camera:
        RESET = "reset"
        CENTER = "center"
        KEEP = "keep"

    module = types.ModuleType("ocp_vscode")
    module.__version__ = "plotvane-cloud-shim"
    module.__path__ = []
    module.show = module.show_object = show
    module.Camera = Camera
    show_module = types.ModuleType("ocp_vscode.show")
    show_module.show = show_module.show_object = show
    module.__dict__["show"] = show
    sys.modules["ocp_vscode"] = module
    sys.modules["ocp_vscode.show"] = show_module
    builtins.show = show
    if job_globals is not None:
        job_globals["show"] = show
    return module


# ---------------------------------------------------------------------------------------
# Model files and output captures

_MODEL_MIME = {"ifc": "application/x-ifc", "dxf": "application/dxf"}


def _model_candidates(job_globals, kind):
    found = []
    for value in list(job_globals.values()):
        cls = type(value)
        module = getattr(cls, "__module__", "") or ""
        if kind == "ifc":
            if hasattr(value, "write") and cls.__name__ == "file" and module.startswith("ifcopenshell"):
                found.append(value)
        elif hasattr(value, "saveas") and hasattr(value, "modelspace") and module.startswith("ezdxf"):
            found.append(value)
    return found


def plotvane_collect_model_file(job_globals, kind, output_path, limit=0, timestamp=None):
    upper = kind.upper()
    candidates = _model_candidates(job_globals, kind)
    if candidates and output_path and not os.path.exists(output_path):
        os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
        last = candidates[-1]
        (last.write if kind == "ifc" else last.saveas)(output_path)
    if not output_path or not os.path.isfile(output_path):
        raise RuntimeError(f"{upper} Python script did not produce an output file.")
    size = os.path.getsize(output_path)
    if size == 0:
        raise RuntimeError(f"{upper} Python script produced an empty file.")
    if limit and limit > 0 and size > limit:
        raise RuntimeError(f"{upper} Python script produced a file that exceeds the remote sandbox limit.")
    with open(output_path, "rb") as handle:
        data = handle.read()
    stamp = timestamp() if timestamp else int(time.time() * 1000)
    return {"type": "modelFile", "timestamp": stamp, "format": kind, "mimeType": _MODEL_MIME[kind],
            "filename": f"python-model.{kind}", "content": f"Generated {upper} file ({len(data)} bytes)",
            "dataBase64": base64.b64encode(data).decode("ascii")}


def _capturing(real, output_path, mapper, default_to_output):
    def write(self, filename=None, *args, **kwargs):
        if filename is None and default_to_output:
            filename = output_path
        mapped = mapper(filename) if mapper else filename
        mapped = os.fspath(mapped)
        folder = os.path.dirname(os.path.abspath(mapped))
        os.makedirs(folder, exist_ok=True)
        result = real(self, mapped, *args, **kwargs)
        if os.path.abspath(mapped) != os.path.abspath(output_path):
            os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
            real(self, output_path, *args, **kwargs)
        return result

    # The collector writes its own declared file inside the workspace and must not be
    # re-rooted a second time.
    write.plotvane_unmapped = real
    return write


def plotvane_install_ifc_output_capture(output_path, mapper=None):
    if not output_path:
        return
    try:
        import ifcopenshell
    except Exception:
        return
    cls = getattr(ifcopenshell, "file", None)
    if cls is None or getattr(cls, "_plotvane_write_patched", False):
        return
    cls.write = _capturing(cls.write, output_path, mapper, True)
    cls._plotvane_write_patched = True


def plotvane_install_dxf_output_capture(output_path, mapper=None):
    if not output_path:
        return
    try:
        from ezdxf.document import Drawing
    except Exception:
        return
    if getattr(Drawing, "_plotvane_saveas_patched", False):
        return
    Drawing.saveas = _capturing(Drawing.saveas, output_path, mapper, False)
    Drawing._plotvane_saveas_patched = True


# ---------------------------------------------------------------------------------------
# Optional dependency shims


def plotvane_install_ipython_stub():
    if "IPython" in sys.modules:
        return

    class RepresentationPrinter:
        def __init__(self, output=None, verbose=False, max_width=79, newline="\n", *args, **kwargs):
            self.output = output
            self.verbose = verbose
            self.max_width = max_width
            self.newline = newline
            self.indentation = 0
            self.buffer = []

        def text(self, obj):
            self.buffer.append(str(obj))

        def breakable(self, sep=" "):
            self.buffer.append(sep)

        def begin_group(self, indent=0, open=""):
            self.indentation += indent
            if open:
                self.buffer.append(open)

        def end_group(self, dedent=0, close=""):
            self.indentation -= dedent
            if close:
                self.buffer.append(close)

        def flush(self):
            pass

        def getvalue(self):
            return "".join(self.buffer)

    ipython = types.ModuleType("IPython")
    ipython.version_info = (0, 0, 0)
    ipython.__path__ = []
    ipython.get_ipython = lambda: None
    lib = types.ModuleType("IPython.lib")
    lib.__path__ = []
    pretty = types.ModuleType("IPython.lib.pretty")
    pretty.pretty = repr
    pretty.RepresentationPrinter = RepresentationPrinter
    ipython.lib = lib
    lib.pretty = pretty
    sys.modules.update({"IPython": ipython, "IPython.lib": lib, "IPython.lib.pretty": pretty})


def plotvane_install_optional_shims():
    """Module names that libraries look for under older or optional spellings."""
    if "PyNite" not in sys.modules and importlib.util.find_spec("PyNite") is None:
        alias = types.ModuleType("PyNite")

        def _from_current(name):
            import Pynite
            return getattr(Pynite, name)

        alias.__getattr__ = _from_current
        sys.modules["PyNite"] = alias
    if "questionary" not in sys.modules:
        sys.modules["questionary"] = types.ModuleType("questionary")
    plotvane_install_ipython_stub()


# ---------------------------------------------------------------------------------------
# IFC preview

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


# ---------------------------------------------------------------------------------------
# Source snippets for generated preludes. The prelude provides json, types, sys, os,
# builtins, _ensure_module(name, module), PLOTVANE_MODEL_OUTPUT_PATH and _plotvane_show.

FLATTEN_CANDIDATES_SNIPPET = '''\
def _plotvane_flatten_candidates(*objects):
    flat = []

    def walk(value):
        if value is None:
            return
        if isinstance(value, (list, tuple, set)):
            for item in value:
                walk(item)
        else:
            flat.append(value)

    walk(objects)
    return flat
'''

TESSELLATE_TO_BUFFER_JSON_SNIPPET = '''\
def _plotvane_tessellate_to_buffer_json(*objects, **options):
    from ocp_tessellate.convert import tessellate_group, to_ocpgroup
    from ocp_tessellate.utils import numpy_to_buffer_json

    if options.get("names") is None and options.get("name") is not None:
        options["names"] = [options.pop("name")]
    if options.get("default_color") is None:
        options["default_color"] = "#2650fe"
    group, instances = to_ocpgroup(*objects, **options)
    meshed, shapes = tessellate_group(group, instances, options)[:2]
    return json.dumps(numpy_to_buffer_json({"instances": meshed, "shapes": shapes}))
'''

OCP_VSCODE_SHIM_MODULE_SNIPPET = '''\
class _PlotvaneCamera:
    RESET = "reset"
    CENTER = "center"
    KEEP = "keep"


_ocp_vscode = types.ModuleType("ocp_vscode")
_ocp_vscode.__plotvane_shim__ = True
_ocp_vscode.__path__ = []
_ocp_vscode.show = _plotvane_show
_ocp_vscode.show_object = _plotvane_show
_ocp_vscode.Camera = _PlotvaneCamera
_ocp_vscode_show = types.ModuleType("ocp_vscode.show")
_ocp_vscode_show.show = _plotvane_show
_ocp_vscode_show.show_object = _plotvane_show
_ensure_module("ocp_vscode", _ocp_vscode)
_ensure_module("ocp_vscode.show", _ocp_vscode_show)
builtins.show = _plotvane_show
globals()["show"] = _plotvane_show
'''

OCP_VSCODE_COMMS_MODULE_SNIPPET = '''\
_ocp_vscode_comms = types.ModuleType("ocp_vscode.comms")


def _plotvane_comms_sender(channel):
    def send(data=None, *args, **kwargs):
        builtins.send_data_to_js(json.dumps(data), channel)
        return {"status": "ok"}

    return send


_ocp_vscode_comms.send_data = _plotvane_comms_sender("DATA")
_ocp_vscode_comms.send_config = _plotvane_comms_sender("CONFIG")
_ocp_vscode_comms.send_command = _plotvane_comms_sender("COMMAND")
_ocp_vscode_comms.send_backend = _plotvane_comms_sender("BACKEND")
_ensure_module("ocp_vscode.comms", _ocp_vscode_comms)
'''

IPYTHON_STUB_SNIPPET = '''\
if "IPython" not in sys.modules:
    class RepresentationPrinter:
        def __init__(self, output=None, verbose=False, max_width=79, newline="\\n", *args, **kwargs):
            self.output = output
            self.verbose = verbose
            self.max_width = max_width
            self.newline = newline
            self.indentation = 0
            self.buffer = []

        def text(self, obj):
            self.buffer.append(str(obj))

        def breakable(self, sep=" "):
            self.buffer.append(sep)

        def begin_group(self, indent=0, open=""):
            self.indentation += indent
            if open:
                self.buffer.append(open)

        def end_group(self, dedent=0, close=""):
            self.indentation -= dedent
            if close:
                self.buffer.append(close)

        def flush(self):
            pass

    _ipython = types.ModuleType("IPython")
    _ipython.version_info = (0, 0, 0)
    _ipython.__path__ = []
    _ipython.get_ipython = lambda: None
    _ipython_lib = types.ModuleType("IPython.lib")
    _ipython_lib.__path__ = []
    _ipython_pretty = types.ModuleType("IPython.lib.pretty")
    _ipython_pretty.pretty = repr
    _ipython_pretty.RepresentationPrinter = RepresentationPrinter
    _ipython.lib = _ipython_lib
    _ipython_lib.pretty = _ipython_pretty
    _ensure_module("IPython", _ipython)
    _ensure_module("IPython.lib", _ipython_lib)
    _ensure_module("IPython.lib.pretty", _ipython_pretty)
'''

_CAPTURE_SNIPPET = '''\
def _install_{kind}_output_capture():
    try:
        {import_line}
    except Exception:
        return
    if getattr({cls}, "{marker}", False):
        return
    real = {cls}.{method}

    def captured(self, filename=None, *args, **kwargs):
        output_path = globals().get("PLOTVANE_MODEL_OUTPUT_PATH") or ""
        if filename is None:
            filename = output_path
        os.makedirs(os.path.dirname(os.path.abspath(filename)), exist_ok=True)
        result = real(self, filename, *args, **kwargs)
        if output_path and os.path.abspath(filename) != os.path.abspath(output_path):
            os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
            real(self, output_path, *args, **kwargs)
        return result

    {cls}.{method} = captured
    {cls}.{marker} = True


_install_{kind}_output_capture()
'''

IFC_OUTPUT_CAPTURE_SNIPPET = _CAPTURE_SNIPPET.format(
    kind="ifc", import_line="import ifcopenshell", cls="ifcopenshell.file", method="write",
    marker="_plotvane_write_patched")
DXF_OUTPUT_CAPTURE_SNIPPET = _CAPTURE_SNIPPET.format(
    kind="dxf", import_line="from ezdxf.document import Drawing", cls="Drawing", method="saveas",
    marker="_plotvane_saveas_patched")


# ---------------------------------------------------------------------------------------
# Model modules: jex_model.<name> for every model element with code, run once on import.

_model_finder = None
_imported_model_ids = []


class _ModelModuleLoader(importlib.abc.Loader):
    def __init__(self, descriptors, names, runtime_globals):
        self.descriptors = descriptors  # element id -> descriptor
        self.names = names              # name -> element id
        self.runtime_globals = runtime_globals
        self.modules = {}               # element id -> module object

    def _names_of(self, element_id):
        return [n for n, e in self.names.items() if e == element_id]

    def create_module(self, spec):
        element_id = self.names[spec.name.split(".", 1)[1]]
        module = self.modules.get(element_id)
        if module is None:
            module = types.ModuleType(spec.name)
            module.__jex_executed__ = False
            self.modules[element_id] = module
        return module

    def exec_module(self, module):
        if getattr(module, "__jex_executed__", False):
            return
        spec = module.__spec__
        element_id = self.names[spec.name.split(".", 1)[1]]
        descriptor = self.descriptors[element_id]
        names = self._names_of(element_id)
        for name in names:
            sys.modules[f"jex_model.{name}"] = module
        namespace = module.__dict__
        namespace.update(self.runtime_globals)
        namespace.update(__name__=spec.name, __package__="jex_model", __loader__=self, __spec__=spec)
        namespace.update(__jex_element_id__=element_id, __jex_is_root__=False, __jex_executed__=True)
        if element_id not in _imported_model_ids:
            _imported_model_ids.append(element_id)
        try:
            code = compile(descriptor.get("code") or "", f"<jex_model.{descriptor['moduleName']}>", "exec")
            exec(code, namespace)
        except BaseException:
            namespace["__jex_executed__"] = False
            for name in names:
                if sys.modules.get(f"jex_model.{name}") is module:
                    del sys.modules[f"jex_model.{name}"]
            self.modules.pop(element_id, None)
            raise


class _ModelModuleFinder(importlib.abc.MetaPathFinder):
    def __init__(self, loader):
        self.loader = loader

    def find_spec(self, fullname, path=None, target=None):
        if not fullname.startswith("jex_model."):
            return None
        name = fullname.split(".", 1)[1]
        if name not in self.loader.names:
            return None
        return importlib.machinery.ModuleSpec(fullname, self.loader)


def plotvane_install_model_modules(descriptors, runtime_globals):
    """Replace the package jex_model by one built from the descriptors."""
    global _model_finder
    if _model_finder is not None and _model_finder in sys.meta_path:
        sys.meta_path.remove(_model_finder)
    for name in list(sys.modules):
        if name == "jex_model" or name.startswith("jex_model."):
            del sys.modules[name]
    package = types.ModuleType("jex_model")
    package.__path__ = []
    package.__package__ = "jex_model"
    package.__spec__ = importlib.machinery.ModuleSpec("jex_model", None, is_package=True)
    package.__spec__.submodule_search_locations = []
    sys.modules["jex_model"] = package
    by_element = {}
    for descriptor in descriptors or []:
        if isinstance(descriptor, dict) and descriptor.get("elementId") and descriptor.get("moduleName"):
            by_element[str(descriptor["elementId"])] = descriptor
    names = {}
    for element_id, descriptor in by_element.items():
        for name in [descriptor["moduleName"], *(descriptor.get("aliases") or [])]:
            if isinstance(name, str) and re.fullmatch(r"[A-Za-z_]\w*", name, re.ASCII) and name not in names:
                names[name] = element_id
    _model_finder = _ModelModuleFinder(_ModelModuleLoader(by_element, names, runtime_globals))
    sys.meta_path.insert(0, _model_finder)
    return package


def plotvane_imported_model_ids():
    """Element ids of the model modules imported so far in this process."""
    return list(_imported_model_ids)
