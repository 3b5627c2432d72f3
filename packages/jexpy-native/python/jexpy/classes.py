"""Objects of the document view: an element wrapper and the external-file locator types."""

import dataclasses
import sys
from typing import Any

from jexpy import locator as locator  # reachable as jexpy.classes.locator

sys.modules[__name__ + ".locator"] = locator


@dataclasses.dataclass
class ElementWrapper:
    """One element record (a mapping, snake or camel case)."""

    element: Any

    def to_dict(self):
        return {"elements": [dict(self.element)]}
