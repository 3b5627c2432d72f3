"""Test stand-in for typst: "compiles" main.typ to a small PDF-like text, resolving
#include lines against the root folder; a line "#error: ..." fails with a diagnostic."""

import os


class TypstError(RuntimeError):
    def __init__(self, message, diagnostic=None):
        super().__init__(message)
        self.diagnostic = diagnostic


def compile(input, output=None, root=None, format="pdf", **kwargs):
    root = os.path.abspath(root or os.path.dirname(input))
    with open(input, encoding="utf-8") as handle:
        text = handle.read()
    body = []
    for number, line in enumerate(text.splitlines(), start=1):
        if line.startswith("#error:"):
            raise TypstError("compile error", diagnostic=f"error: {line[7:].strip()}\n  at main.typ:{number}")
        if line.startswith("#include "):
            target = os.path.abspath(os.path.join(root, line[9:].strip().strip('"').lstrip("/")))
            if not target.startswith(root + os.sep) or not os.path.isfile(target):
                raise TypstError(f"file not found: {line[9:].strip()}")
            with open(target, encoding="utf-8") as included:
                body.append(included.read())
        else:
            body.append(line)
    stamp = os.environ.get("SOURCE_DATE_EPOCH", "now")
    pdf = ("%PDF-1.7 stand-in created " + stamp + "\n" + "\n".join(body)).encode("utf-8")
    if output:
        with open(output, "wb") as handle:
            handle.write(pdf)
        return None
    return pdf
