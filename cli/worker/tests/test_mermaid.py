"""The Mermaid bridge over our renderer module: the module under Node's WebAssembly, the
bridge through a wasmtime stand-in that runs the module in Node, and the input limits."""

import json
import shutil
import subprocess

import pytest

from conftest import PACKAGE, run_child

WAT = PACKAGE.parent / "mermaid" / "mermaid.wat"
UNAVAILABLE = {"error": "The Mermaid renderer is not included in this build.", "code": "unavailable"}

needs_node = pytest.mark.skipif(not shutil.which("node"), reason="needs nodejs")

NODE_CHECK = r"""
const fs = require("fs");
const bytes = fs.readFileSync(process.argv[1]);
const source = Buffer.from(process.argv[2]);
let memory, answer = null, seen = null;
const imports = {typst_env: {
  wasm_minimal_protocol_write_args_to_buffer: (p) => { new Uint8Array(memory.buffer).set(source, p); seen = p; },
  wasm_minimal_protocol_send_result_to_host: (p, n) => {
    answer = Buffer.from(new Uint8Array(memory.buffer, p, n)).toString(); }}};
const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), imports);
memory = instance.exports.memory;
const status = instance.exports.render(source.length, 0);
console.log(JSON.stringify({status, answer, pages: memory.buffer.byteLength / 65536,
  copied: Buffer.from(new Uint8Array(memory.buffer, seen, source.length)).toString() === source.toString(),
  exports: WebAssembly.Module.exports(new WebAssembly.Module(bytes)).map(e => e.name).sort()}));
"""


@pytest.mark.skipif(not shutil.which("wat2wasm"), reason="needs wabt's wat2wasm")
def test_the_committed_module_is_built_from_its_source(tmp):
    subprocess.run(["wat2wasm", str(WAT), "-o", str(tmp / "m.wasm")], check=True)
    assert (tmp / "m.wasm").read_bytes() == (PACKAGE / "mermaid.wasm").read_bytes()
    assert b"\0" in (PACKAGE / "mermaid.wasm").read_bytes()


@needs_node
@pytest.mark.parametrize("size", [10, 65536 + 4096])
def test_the_module_follows_the_host_protocol_under_node(tmp, size):
    out = subprocess.run(["node", "-e", NODE_CHECK, str(PACKAGE / "mermaid.wasm"), "x" * size],
                         capture_output=True, text=True, check=True).stdout
    got = json.loads(out)
    assert got["status"] == 0 and json.loads(got["answer"]) == UNAVAILABLE
    assert got["copied"] and got["exports"] == ["memory", "render"]
    assert got["pages"] >= (4096 + size) / 65536


RENDER = """
import json, mermaid_render as m
{setup}
try:
    print(json.dumps({{"svg": m.get_svg_from_mermaid({args})}}))
except Exception as exc:
    print(json.dumps({{"type": type(exc).__name__, "text": str(exc), "code": getattr(exc, "code", None),
                      "value_error": isinstance(exc, ValueError)}}))
"""


@needs_node
def test_a_render_answers_with_the_module_error(tmp):
    got = run_child(RENDER.format(setup="", args="'''\n    graph TD\n      A-->B\n    '''"), tmp)
    assert got == {"type": "MermaidRenderError", "code": "unavailable", "value_error": True,
                   "text": "Mermaid (unavailable): The Mermaid renderer is not included in this build."}


@pytest.mark.parametrize("setup,args,expected", [
    ("", "'x' * 65537", ("MermaidRenderError", "limit",
                        "Mermaid (limit): Input exceeds the 64 KiB source or 4 KiB CSS limit.")),
    ("", "'graph', css='x' * 4097", ("MermaidRenderError", "limit",
                                    "Mermaid (limit): Input exceeds the 64 KiB source or 4 KiB CSS limit.")),
    ("", "b'graph'", ("TypeError", None, "Mermaid source and css must be strings.")),
    ("", "'graph', css=None", ("TypeError", None, "Mermaid source and css must be strings.")),
    ("m.FUEL_PER_RENDER = 0", "'graph'",
     ("MermaidRenderError", None, "Mermaid: Rendering exceeded the runtime limits or could not finish.")),
])
def test_bad_inputs_are_refused(tmp, setup, args, expected):
    got = run_child(RENDER.format(setup=setup, args=args), tmp)
    assert (got["type"], got["code"], got["text"]) == expected


def test_a_missing_module_is_reported(tmp):
    shutil.copy(PACKAGE / "mermaid_render.py", tmp / "mermaid_render.py")
    got = run_child(RENDER.format(setup="", args="'graph'"), tmp, cwd=tmp,
                    env={"PYTHONPATH": f"{tmp}:{PACKAGE.parent / 'tests' / 'stand_ins'}"})
    assert got["text"] == ("Mermaid: The bundled Mermaid renderer is missing. Build the sandbox "
                           "assets before running from source.")


def test_error_texts():
    from mermaid_render import MermaidRenderError

    cases = [(("bad arrow", "parse", 3, 7, "A-->"), "Mermaid (parse) at line 3, column 7: bad arrow\nA-->"),
             (("bad A-->", "parse", 3, 7, "A-->"), "Mermaid (parse) at line 3, column 7: bad A-->"),
             (("oops", None, 3, None, None), "Mermaid: oops")]
    for args, text in cases:
        error = MermaidRenderError(*args)
        assert str(error) == text and isinstance(error, ValueError)
        assert (error.code, error.line, error.column, error.snippet) == args[1:]
