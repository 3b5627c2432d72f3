"""The package folder: exactly the package's files, scripts in UTF-8 with CRLF line ends."""

import ast

from conftest import PACKAGE

PACKAGE_FILES = [
    "plotvane_shims.py", "mermaid.LICENSE", "mermaid.wasm", "drawing_dxf.py", "drawing_inputs.py",
    "drawing_job.py", "drawing_patch.py", "drawing_update_input.py", "handler.py",
    "issue_policy.py", "job_events.py", "job_execution.py", "job_inputs.py", "job_outputs.py",
    "job_runner.py", "job_workspace.py", "lazy_fonts.py", "local_drawing_rebase.py",
    "mermaid_render.py", "model_modules.py", "model_output.py", "patch_validation.py",
    "prepare_docker_requirements.py", "queued_job.py", "runtime_timing.py",
    "sandbox_compat.py", "sandbox_guards.py", "sandbox_processes.py", "shim_fonts.py",
    "shim_ifc_preview.py", "shim_jex_model.py", "shim_model_files.py", "shim_ocp.py",
    "shim_optional.py", "stack_patch.py", "worker_json.py", "worker_main.py",
    "worker_process.py"]


def test_the_folder_holds_exactly_the_package_files():
    present = sorted(p.name for p in PACKAGE.iterdir() if p.name != "__pycache__")
    assert present == sorted(PACKAGE_FILES)


def test_scripts_are_utf8_with_crlf_line_ends():
    for path in [PACKAGE / "mermaid.LICENSE", *sorted(PACKAGE.glob("*.py"))]:
        data = path.read_bytes()
        text = data.decode("utf-8")
        assert data.count(b"\n") == data.count(b"\r\n") > 0, path.name
        assert b"\r\r" not in data, path.name
        if path.suffix == ".py":
            ast.parse(text, filename=path.name)


def _package_imports():
    """For each module, the package modules it imports (anywhere in it) and the names it takes
    from them."""
    modules = {p.stem for p in PACKAGE.glob("*.py")}
    imports, names = {}, {}
    for path in sorted(PACKAGE.glob("*.py")):
        edges, taken = set(), set()
        for node in ast.walk(ast.parse(path.read_bytes(), filename=path.name)):
            if isinstance(node, ast.Import):
                edges |= {a.name for a in node.names if a.name in modules}
            elif isinstance(node, ast.ImportFrom) and node.module in modules:
                edges.add(node.module)
                taken |= {(node.module, a.name) for a in node.names}
        imports[path.stem], names[path.stem] = edges, taken
    return imports, names


def test_modules_import_each_other_without_a_circle_and_only_public_names():
    imports, names = _package_imports()
    state = {}

    def visit(module, trail):
        if state.get(module) == "done":
            return
        assert state.get(module) != "open", "import circle: " + " -> ".join(trail + [module])
        state[module] = "open"
        for other in sorted(imports[module]):
            visit(other, trail + [module])
        state[module] = "done"

    for module in sorted(imports):
        visit(module, [])
    private = sorted(f"{m} takes {o}.{n}" for m, taken in names.items() for o, n in taken if n.startswith("_"))
    assert private == []
