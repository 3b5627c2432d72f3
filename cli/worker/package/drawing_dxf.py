"""A drawing's canvas elements as DXF primitives (R2010, millimetres, model space)."""

import math
import os
import tempfile

from sandbox_compat import remove_tree

_FRAMES_WITHOUT_LABEL = ("rectangle", "frame", "plot")


def _number(value, default=0.0):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return default
    return number if math.isfinite(number) else default


def _font_size(element):
    size = element.get("font_size")
    if size is None:
        style = element.get("style")
        size = style.get("fontSize") if isinstance(style, dict) else None
    return _number(size, 12.0) if size is not None else 12.0


def _mapper(element):
    x, y = _number(element.get("x")), _number(element.get("y"))
    w, h = _number(element.get("width")), _number(element.get("height"))
    angle = _number(element.get("angle"))
    cos, sin = math.cos(angle), math.sin(angle)

    def to_dxf(px, py):
        # Rotation about the element's centre; the canvas y axis points down.
        dx, dy = px - w / 2, py - h / 2
        return (x + w / 2 + dx * cos - dy * sin, -(y + h / 2 + dx * sin + dy * cos))

    return to_dxf, x, y, w, h, angle


def _point(value):
    if isinstance(value, dict):
        return _number(value.get("x")), _number(value.get("y"))
    if isinstance(value, (list, tuple)) and len(value) >= 2:
        return _number(value[0]), _number(value[1])
    return None


def export_drawing_dxf(document_bytes, output_path, element_ids=None):
    """Write the drawing's elements to `output_path` as DXF; returns warning texts."""
    import ezdxf
    import jexpy

    folder = tempfile.mkdtemp(prefix="plotvane-dxf-")
    try:
        source = os.path.join(folder, "drawing.jex")
        with open(source, "wb") as handle:
            handle.write(bytes(document_bytes))
        drawing = jexpy.parse_jex(source)
    finally:
        remove_tree(folder)

    wanted = None if element_ids is None else {str(i) for i in element_ids}
    doc = ezdxf.new("R2010")
    doc.units = 4
    msp = doc.modelspace()
    warnings = []
    for element in drawing.get("elements") or []:
        if element.get("is_deleted") or element.get("is_visible") is False:
            continue
        element_id = str(element.get("id"))
        if wanted is not None and element_id not in wanted:
            continue
        kind = element.get("type") or element.get("element_type") or ""
        to_dxf, x, y, w, h, angle = _mapper(element)
        if kind in ("line", "arrow", "freedraw"):
            points = [p for p in (_point(v) for v in element.get("points") or []) if p]
            if len(points) >= 2:
                msp.add_lwpolyline([to_dxf(px, py) for px, py in points])
        elif kind == "ellipse" and w > 0 and h > 0:
            major = max(w, h) / 2
            a = angle + (math.pi / 2 if h > w else 0.0)
            msp.add_ellipse(center=(x + w / 2, -(y + h / 2)),
                            major_axis=(major * math.cos(a), -major * math.sin(a)),
                            ratio=min(w, h) / max(w, h))
        elif kind == "text":
            content = element.get("text") or element.get("original_text") or element.get("label") or ""
            msp.add_mtext(str(content), dxfattribs={
                "insert": to_dxf(0, 0), "char_height": max(1.0, _font_size(element)),
                "width": max(1.0, w), "rotation": -math.degrees(angle)})
        else:
            corners = [to_dxf(0, 0), to_dxf(w, 0), to_dxf(w, h), to_dxf(0, h)]
            msp.add_lwpolyline(corners, close=True)
            if kind not in _FRAMES_WITHOUT_LABEL:
                msp.add_text(str(element.get("label") or kind),
                             dxfattribs={"insert": to_dxf(0, 0), "height": 3})
                warnings.append(f"{kind} {element_id} exported as an annotated 2D frame")
    doc.saveas(output_path)
    return warnings
