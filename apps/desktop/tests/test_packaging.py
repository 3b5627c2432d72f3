"""The desktop entry that registers the plotvane: scheme with the system."""

import configparser
import os

ENTRY = os.path.join(os.path.dirname(__file__), "..", "packaging", "com.harvolin.plotvane.desktop")


def test_the_desktop_entry_hands_plotvane_links_to_the_program():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ENTRY, encoding="utf-8")
    entry = parser["Desktop Entry"]
    assert entry["Type"] == "Application"
    assert entry["Exec"].split() == ["Plotvane", "%u"]
    assert "x-scheme-handler/plotvane" in entry["MimeType"].split(";")
