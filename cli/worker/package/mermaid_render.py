"""Mermaid diagram source to SVG through the package's WebAssembly renderer."""

import os

MAX_SOURCE_BYTES = 65536
MAX_CSS_BYTES = 4096
FUEL_PER_RENDER = 1_000_000_000

_engine = None
_module = None


class MermaidRenderError(ValueError):
    def __init__(self, message, code=None, line=None, column=None, snippet=None):
        self.message = message
        self.code = code
        self.line = line
        self.column = column
        self.snippet = snippet
        text = "Mermaid"
        if code:
            text += f" ({code})"
        if line is not None and column is not None:
            text += f" at line {line}, column {column}"
        text += f": {message}"
        if snippet and snippet not in message:
            text += f"\n{snippet}"
        super().__init__(text)


def _import_wasmtime():
    # A 64-bit x86 Windows interpreter on an ARM64 host must load wasmtime's x86-64 build.
    import platform

    if os.name == "nt" and platform.machine().upper() == "ARM64" \
            and platform.architecture()[0] == "64bit" and "AMD64" in platform.python_compiler().upper():
        original = platform.machine
        platform.machine = lambda: "AMD64"
        try:
            import wasmtime
        finally:
            platform.machine = original
        return wasmtime
    import wasmtime
    return wasmtime


def _renderer():
    global _engine, _module
    if _module is not None:
        return _engine, _module
    wasmtime = _import_wasmtime()
    config = wasmtime.Config()
    config.consume_fuel = True
    engine = wasmtime.Engine(config)
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "mermaid.wasm"), os.path.join(here, ".mermaid", "mermaid.wasm")):
        if os.path.isfile(candidate):
            break
    else:
        raise MermaidRenderError(
            "The bundled Mermaid renderer is missing. Build the sandbox assets before running from source.")
    with open(candidate, "rb") as handle:
        module = wasmtime.Module(engine, handle.read())
    _engine, _module = engine, module
    return engine, module


def get_svg_from_mermaid(source, css=""):
    """Render Mermaid diagram source to a standalone SVG text."""
    if not isinstance(source, str) or not isinstance(css, str):
        raise TypeError("Mermaid source and css must be strings.")
    import textwrap

    source_bytes = textwrap.dedent(source).strip().encode("utf-8")
    css_bytes = css.encode("utf-8")
    if len(source_bytes) > MAX_SOURCE_BYTES or len(css_bytes) > MAX_CSS_BYTES:
        raise MermaidRenderError("Input exceeds the 64 KiB source or 4 KiB CSS limit.", code="limit")
    wasmtime = _import_wasmtime()
    engine, module = _renderer()
    store = wasmtime.Store(engine)
    store.set_fuel(FUEL_PER_RENDER)
    linker = wasmtime.Linker(engine)
    memory = {}
    output = {"data": b""}

    def write_args(pointer):
        memory["memory"].write(store, source_bytes + css_bytes, pointer)

    def send_result(pointer, length):
        output["data"] = bytes(memory["memory"].read(store, pointer, pointer + length))

    i32 = wasmtime.ValType.i32()
    linker.define_func("typst_env", "wasm_minimal_protocol_write_args_to_buffer",
                       wasmtime.FuncType([i32], []), write_args)
    linker.define_func("typst_env", "wasm_minimal_protocol_send_result_to_host",
                       wasmtime.FuncType([i32, i32], []), send_result)
    try:
        instance = linker.instantiate(store, module)
        exports = instance.exports(store)
        memory["memory"] = exports["memory"]
        status = exports["render"](store, len(source_bytes), len(css_bytes))
    except (wasmtime.Trap, wasmtime.WasmtimeError) as exc:
        raise MermaidRenderError("Rendering exceeded the runtime limits or could not finish.") from exc
    text = output["data"].decode("utf-8", errors="replace")
    if status != 0:
        raise MermaidRenderError(text)
    import json

    answer = json.loads(text)
    if answer.get("error"):
        raise MermaidRenderError(str(answer["error"]), answer.get("code"), answer.get("line"),
                                 answer.get("column"), answer.get("snippet"))
    return answer["svg"]
