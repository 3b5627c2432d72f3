"""Fonts of build123d text: mounted and system font files under family aliases,
`FontEnum`, `resolve_font` and the `Compound.make_text` patch that looks fonts up by name."""

import builtins
import os
import sys

_STYLE_WORDS = ("regular", "bold", "italic", "light", "medium", "semibold", "semi-bold",
                "extrabold", "extra-bold", "thin", "black")
# Compiled where first used (re keeps it): most jobs never name a font, so re (slow to
# import) is not imported here; "-" is the words' one character that re.escape escapes.
_TRAILING_STYLE = (r"(?:[- ](?:" + "|".join(w.replace("-", r"\-") for w in sorted(_STYLE_WORDS, key=len, reverse=True))
                   + r"))+$")
_FONT_MEDIA_TYPES = ("font/ttf", "font/truetype", "font/otf", "font/opentype")

_font_aliases = {}
_font_display_names = set()


class FontEnum:
    """An immutable manifest of font names: by position, by name (any case) or as an
    attribute (non-word characters as "_")."""

    __slots__ = ("_names", "_by_name", "_by_attribute")

    def __init__(self, names):
        import re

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
    import re

    return re.sub(_TRAILING_STYLE, "", stem, flags=re.IGNORECASE).strip()


def _add_font(name, path):
    import re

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
    import glob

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
