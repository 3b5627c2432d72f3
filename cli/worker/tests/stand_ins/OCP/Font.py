import os

from OCP.TCollection import TCollection_AsciiString

Font_FA_Regular = 0
REGISTERED = {}


class Font_SystemFont:
    def __init__(self, name):
        self._name = name
        self.paths = {}

    def SetFontPath(self, aspect, path):
        self.paths[aspect] = path.ToCString()

    def FontName(self):
        return TCollection_AsciiString(self._name)


class Font_FontMgr:
    _instance = None

    @classmethod
    def GetInstance_s(cls):
        if cls._instance is None:
            cls._instance = cls()
        return cls._instance

    def CheckFont(self, path):
        # The kernel reports the family stored in the font; the stand-in reads it from a
        # "family=" line in the file, so tests can give a font a name of its own.
        try:
            with open(path, "rb") as handle:
                head = handle.read(256).decode("utf-8", "replace")
        except OSError:
            return None
        for line in head.splitlines():
            if line.startswith("family="):
                return Font_SystemFont(line[7:].strip())
        return Font_SystemFont(os.path.splitext(os.path.basename(path))[0])

    def RegisterFont(self, font, override):
        REGISTERED[font.FontName().ToCString()] = dict(font.paths)
        return True
