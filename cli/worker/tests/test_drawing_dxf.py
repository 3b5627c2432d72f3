"""A drawing's canvas as DXF, read back with ezdxf."""

import math

import ezdxf
import pytest

import drawings
from drawing_dxf import export_drawing_dxf


def export(tmp, elements, ids=None):
    data = drawings.drawing_bytes(tmp, elements=elements)
    out = tmp / "out.dxf"
    warnings = export_drawing_dxf(data, str(out), ids)
    doc = ezdxf.readfile(str(out))
    return doc, list(doc.modelspace()), warnings


def points(entity):
    return [tuple(round(c, 6) for c in p[:2]) for p in entity.get_points()]


def test_document_version_and_units(tmp):
    doc, entities, warnings = export(tmp, [])
    assert doc.dxfversion == "AC1024" and doc.header["$INSUNITS"] == 4
    assert entities == [] and warnings == []


def test_rotated_rectangle_turns_about_its_centre_with_y_flipped(tmp):
    rect = drawings.element("rectangle", "r1", x=10, y=20, width=40, height=20, angle=math.pi / 2)
    _, entities, warnings = export(tmp, [rect])
    (poly,) = entities
    assert poly.dxftype() == "LWPOLYLINE" and poly.closed and warnings == []
    # Centre (30, 30); a quarter turn maps the corners of the 40 x 20 box onto a 20 x 40 one.
    assert points(poly) == [(40.0, -10.0), (40.0, -50.0), (20.0, -50.0), (20.0, -10.0)]


def test_an_image_is_an_annotated_frame(tmp):
    image = drawings.element("image", "img1", x=1, y=2, width=3, height=4, label="Photo")
    _, entities, warnings = export(tmp, [image])
    assert [e.dxftype() for e in entities] == ["LWPOLYLINE", "TEXT"]
    assert entities[1].dxf.text == "Photo" and entities[1].dxf.height == 3
    assert tuple(entities[1].dxf.insert)[:2] == (1, -2)
    assert warnings == ["image img1 exported as an annotated 2D frame"]


@pytest.mark.parametrize("width,height,angle,axis,ratio", [
    (40, 20, 0.0, (20, 0), 0.5),
    (20, 40, 0.0, (0, -20), 0.5),
    (40, 20, math.pi / 2, (0, -20), 0.5),
])
def test_ellipse_axis_and_ratio(tmp, width, height, angle, axis, ratio):
    ellipse = drawings.element("ellipse", "e1", x=0, y=0, width=width, height=height, angle=angle)
    _, (entity,), _ = export(tmp, [ellipse])
    assert entity.dxftype() == "ELLIPSE"
    assert tuple(round(c, 6) for c in entity.dxf.center)[:2] == (width / 2, -height / 2)
    assert tuple(round(c, 6) + 0.0 for c in entity.dxf.major_axis)[:2] == axis
    assert entity.dxf.ratio == pytest.approx(ratio)


def test_an_ellipse_without_size_is_a_frame(tmp):
    ellipse = drawings.element("ellipse", "e0", width=0, height=5)
    _, entities, warnings = export(tmp, [ellipse])
    assert [e.dxftype() for e in entities] == ["LWPOLYLINE", "TEXT"]
    assert warnings == ["ellipse e0 exported as an annotated 2D frame"]


def test_text_takes_its_size_from_the_style(tmp):
    text = drawings.element("text", "t1", x=5, y=6, width=0.25, height=10, angle=math.radians(30),
                            text="Hello", original_text="orig")
    text["style"] = dict(text["style"], fontSize=24.0)
    _, (entity,), _ = export(tmp, [text])
    assert entity.dxftype() == "MTEXT" and entity.text == "Hello"
    assert entity.dxf.char_height == 24 and entity.dxf.width == 1
    assert entity.dxf.rotation == pytest.approx(-30)


def test_text_size_when_the_element_carries_font_size():
    from drawing_dxf import _font_size

    assert _font_size({"font_size": 0.5, "style": {"fontSize": 9}}) == 0.5
    assert _font_size({"style": {"fontSize": 9}}) == 9
    assert _font_size({"style": {}}) == 12 and _font_size({}) == 12


def test_lines_become_polylines_and_frames_carry_no_label(tmp):
    line = drawings.element("line", "l1", x=10, y=10, width=10, height=0,
                            points=[{"x": 0, "y": 0, "mirroring": None}, {"x": 10, "y": 0, "mirroring": None}])
    frame = drawings.element("frame", "f1", width=5, height=5)
    _, entities, warnings = export(tmp, [line, frame])
    assert [e.dxftype() for e in entities] == ["LWPOLYLINE", "LWPOLYLINE"]
    assert points(entities[0]) == [(10.0, -10.0), (20.0, -10.0)] and not entities[0].closed
    assert warnings == []


def test_deleted_hidden_and_unselected_elements_are_left_out(tmp):
    elements = [drawings.element("rectangle", "gone", is_deleted=True),
                drawings.element("rectangle", "hidden", is_visible=False),
                drawings.element("rectangle", "a"), drawings.element("rectangle", "b")]
    _, entities, _ = export(tmp, elements, ids=["b", "gone"])
    assert len(entities) == 1


def test_bytes_that_are_no_document_are_refused(tmp):
    with pytest.raises(ValueError):
        export_drawing_dxf(b"not a drawing", str(tmp / "x.dxf"))
    assert not (tmp / "x.dxf").exists()
