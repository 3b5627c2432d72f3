"""Model-module descriptors: every live model element with code becomes a module of
jex_model, under its id-derived name, an encoded name and, when unclaimed, a label alias."""

import json
import re
import unicodedata

_IDENTIFIER = re.compile(r"[A-Za-z_]\w*", re.ASCII)
_DIGIT_NAME = re.compile(r"[0-9]\w*", re.ASCII)


def is_identifier(name):
    return isinstance(name, str) and _IDENTIFIER.fullmatch(name) is not None


def label_alias(label):
    text = unicodedata.normalize("NFKD", str(label or ""))
    text = "".join(ch for ch in text if not "\u0300" <= ch <= "\u036f")
    text = re.sub(r"[^a-z0-9_]+", "_", text.strip().lower()).strip("_")
    if text[:1].isdigit():
        text = "model_" + text
    return text


def _custom_data(element):
    data = element.get("custom_data", element.get("customData"))
    if isinstance(data, str):
        try:
            data = json.loads(data)
        except ValueError:
            data = None
    return data if isinstance(data, dict) else {}


def _deleted(element):
    if "is_deleted" in element:
        return bool(element.get("is_deleted"))
    return bool(element.get("isDeleted"))


def drawing_model_modules(elements):
    """Descriptors {elementId, moduleName, aliases, code} of the drawing's model elements."""
    descriptors, claims = [], {}
    for element in elements or []:
        if not isinstance(element, dict) or element.get("type") != "model" or _deleted(element):
            continue
        code = element.get("code")
        if not isinstance(code, str) or not code:
            continue
        element_id = str(element.get("id"))
        encoded = "element_" + element_id.encode("utf-8").hex()
        if is_identifier(element_id):
            name = element_id
        elif _DIGIT_NAME.fullmatch(element_id):
            name = "m_" + element_id
        else:
            name = encoded
        descriptor = {"elementId": element_id, "moduleName": name,
                      "aliases": [name] + ([encoded] if encoded != name else []), "code": code}
        descriptors.append(descriptor)
        for candidate in (label_alias(element.get("label")),
                          _custom_data(element).get("pythonModuleName")):
            if is_identifier(candidate):
                claims.setdefault(candidate, []).append(descriptor)
    module_names = {d["moduleName"] for d in descriptors}
    for candidate, claimants in claims.items():
        if len(claimants) == 1 and candidate not in module_names:
            aliases = claimants[0]["aliases"]
            if candidate not in aliases:
                aliases.append(candidate)
    return descriptors
