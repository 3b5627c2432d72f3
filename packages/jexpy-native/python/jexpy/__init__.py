"""Python access to Plotvane drawing documents (.jex)."""

from jexpy_native import *  # noqa: F401,F403
from jexpy_native import __all__  # noqa: F401
