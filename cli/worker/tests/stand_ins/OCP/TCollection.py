class TCollection_AsciiString:
    def __init__(self, text=""):
        self._text = str(text)

    def ToCString(self):
        return self._text
