"""Mounted fonts: aliases, the lookup chain, FontEnum, the make_text patch and the lazy set-up
(each case in a fresh interpreter: fonts register once per process)."""


import pytest

from conftest import run_child


def mount(tmp, *names, mime=None):
    folder = tmp / "fonts"
    folder.mkdir(exist_ok=True)
    files = {}
    for i, name in enumerate(names):
        (folder / name).write_bytes(b"font")
        files[f"f{i}"] = {"path": str(folder / name), "name": name,
                          "mime_type": mime or "application/octet-stream"}
    return files


FONT_CASE = """
import json, sys, builtins
sys.platform = "test"  # only the mounted fonts
import plotvane_shims as s
s.plotvane_install_fonts({files})
out = {{}}
for request in {requests}:
    try:
        out[request] = builtins.resolve_font(request)
    except ValueError as exc:
        out[request] = "error: " + str(exc)
out["FONTS"] = list(builtins.FONTS)
print(json.dumps(out))
"""


def test_font_aliases_and_the_lookup_chain(tmp):
    files = mount(tmp, "RobotoMono-Bold.ttf", "RobotoMono-BoldItalic.ttf", "Open Sans Light.otf")
    requests = ["RobotoMono-Bold", "robotomono", "Roboto Mono", "roboto_mono", "ROBOTO-MONO",
                "RobotoMono-BoldItalic", "open sans", "Open_Sans", "Arial"]
    got = run_child(FONT_CASE.format(files=files, requests=requests), tmp, stand_ins=False)
    bold, bold_italic, light = (files[k]["path"] for k in ("f0", "f1", "f2"))
    assert [got[r] for r in requests[:8]] == [bold, bold, bold, bold, bold, bold_italic, light, light]
    assert got["Arial"].startswith("error: Font 'Arial' is not mounted. Available fonts: ")
    # The BoldItalic file keeps its style words (no separator before "Italic").
    assert "RobotoMono-BoldItalic" in got["FONTS"] and "Roboto Mono Bold" not in got["FONTS"]
    assert got["FONTS"] == sorted(got["FONTS"])


def test_without_fonts_the_error_lists_none(tmp):
    got = run_child(FONT_CASE.format(files={}, requests=["Arial"]), tmp, stand_ins=False)
    assert got["Arial"] == "error: Font 'Arial' is not mounted. Available fonts: none"


def test_fonts_by_media_type_and_the_kernel_family(tmp):
    files = mount(tmp, "blob.bin", mime="font/ttf")
    (tmp / "fonts" / "blob.bin").write_bytes(b"family=Kernel Sans\n")
    got = run_child(FONT_CASE.format(files=files, requests=["blob", "kernel sans"]), tmp)
    assert got["blob"] == got["kernel sans"] == files["f0"]["path"]


def test_font_enum():
    import plotvane_shims as s

    fonts = s.FontEnum([" Roboto Mono ", "", "3D Font", "Arial"])
    assert list(fonts) == ["Roboto Mono", "3D Font", "Arial"] and len(fonts) == 3
    assert fonts[0] == "Roboto Mono" and fonts["roboto mono"] == "Roboto Mono"
    assert fonts.ROBOTO_MONO == "Roboto Mono" and fonts.arial == "Arial"
    assert repr(fonts) == "FontEnum(['Roboto Mono', '3D Font', 'Arial'])"
    with pytest.raises(KeyError, match="Unknown font 'Comic'"):
        fonts["Comic"]
    with pytest.raises(AttributeError, match="Unknown font 'Comic'"):
        fonts.Comic
    with pytest.raises(AttributeError) as caught:
        fonts._private
    assert str(caught.value) == "_private"
    with pytest.raises(AttributeError):
        fonts.extra = 1


LAZY_CASE = """
import json, sys, builtins
sys.platform = "test"
import lazy_fonts, plotvane_shims as s
calls = []
def install(files):
    calls.append(sorted(sys.modules.get("build123d").__dict__) if "build123d" in sys.modules else None)
    s.plotvane_install_fonts(files)
cleanup = lazy_fonts.install_lazy_fonts({files}, install, s.FontEnum)
before = len(calls)
{action}
cleanup()
print(json.dumps({{"before": before, "calls": len(calls), "complete": bool(calls and calls[0] and "Compound" in calls[0]),
                  "result": result, "finders": [type(f).__name__ for f in sys.meta_path]}}))
"""


@pytest.mark.parametrize("action,check", [
    ("import build123d\nresult = build123d.Compound.make_text('hi', 5, 'roboto mono') and "
     "build123d.Compound.calls[-1]['font_path']", "path"),
    ("import build123d\nresult = build123d.Compound.make_text('hi', 5, font='x', font_path='/given') "
     "and build123d.Compound.calls[-1]['font_path']", "/given"),
    ("import OCP\nresult = None", None),
    ("result = builtins.FONTS.roboto_mono", "Roboto Mono"),
    ("result = builtins.resolve_font('RobotoMono')", "path"),
])
def test_lazy_fonts_register_on_first_use(tmp, action, check):
    files = mount(tmp, "RobotoMono-Bold.ttf")
    got = run_child(LAZY_CASE.format(files=files, action=action), tmp)
    assert got["before"] == 0 and got["calls"] == 1
    assert "_FontFinder" not in got["finders"]
    if action.startswith("import build123d"):
        assert got["complete"]  # waited while build123d was half imported
    assert got["result"] == (files["f0"]["path"] if check == "path" else check)


def test_lazy_fonts_without_use_register_nothing(tmp):
    got = run_child(LAZY_CASE.format(files={}, action="result = 1"), tmp)
    assert (got["before"], got["calls"], got["finders"].count("_FontFinder")) == (0, 0, 0)
