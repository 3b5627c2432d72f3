"""`render` through the built tool: the renderer's job files (read back from the stand-in's
log), model thumbnails through the real worker and the render cache, the renderer's
failures, and the output file replaced only by a complete result."""

import gzip
import hashlib
import json
import os
import re
import signal
import sqlite3
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import cli_runner
from conftest import SOURCE_DIR, STAND_IN_RENDERER, SVG, SVG_CODE, drawings, external_file, model, write_drawing

PNG = b"\x89PNG\r\n\x1a\n"
PACKAGE = SOURCE_DIR / "worker" / "package"
FIRST_PACKAGE_FILES = ["plotvane_shims.py", "mermaid.LICENSE", "mermaid.wasm"]
RENDER_KEYS = {"inputPath", "outputPath", "format", "width", "height", "background", "elementId", "viewport",
               "viewConfig", "resources"}


def job_of(line):
    """A job line, checked to be compact JSON with sorted keys."""
    job = json.loads(line)
    assert line == json.dumps(job, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return job


def drawing_jobs(lines):
    return [job_of(line) for line in lines if "resources" in json.loads(line)]


def thumbnail_jobs(lines):
    return [job_of(line) for line in lines if "resources" not in json.loads(line)]


def cache_key(install, drawing):
    digest = hashlib.sha256(Path(drawing).read_bytes())
    names = FIRST_PACKAGE_FILES + sorted(p.name for p in PACKAGE.iterdir() if p.name not in FIRST_PACKAGE_FILES)
    assert len(names) == 38
    for name in names:
        digest.update((PACKAGE / name).read_bytes())
    digest.update(json.dumps(install.profile, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode())
    st = os.stat(STAND_IN_RENDERER)
    intervals = (st.st_mtime_ns // 10**9 + 11644473600) * 10**7 + (st.st_mtime_ns % 10**9) // 100
    digest.update(f"SystemTime {{ intervals: {intervals} }}:{st.st_size}:v2".encode())
    return digest.hexdigest()


def change(path, sql):
    db = sqlite3.connect(path)
    try:
        db.execute(sql)
        db.commit()
    finally:
        db.close()


def entry_name(key, element_id):
    return hashlib.sha256(f"{key}:{element_id}".encode()).hexdigest() + ".png"


class TestCanvas:
    def test_the_job_names_the_drawing_its_resources_and_no_thumbnails(self, install, tmp):
        files = [external_file("f1-image", b"image one", "image/png"), external_file("f2-empty", b"", "image/jpeg"),
                 external_file("f3-pdf", b"%PDF-1.4", "application/pdf"),
                 external_file("f4-text", b"text", "text/plain")]
        drawing = write_drawing(tmp / "d.jex", [drawings.element("rectangle", "r1")], files)
        out = tmp / "out.png"
        r = install.run(["--json", "render", drawing, "-o", out])
        assert r.status == 0, r.err_text
        data = json.loads(r.out)["data"]
        assert list(data) == ["target", "format", "output_path", "size_bytes", "source", "time_ms"]
        assert data["source"] == "local-document-renderer" and data["target"] == str(drawing)
        assert out.read_bytes() == PNG + b"stand-in png None" and data["size_bytes"] == out.stat().st_size
        [job] = drawing_jobs(install.jobs())
        assert set(job) == RENDER_KEYS | {"modelThumbnails"}
        folder = Path(job["outputPath"]).parent
        assert Path(job["outputPath"]).name == "output" and folder.parent == install.tmpdir
        assert re.fullmatch(r"\.tmp[A-Za-z0-9]{6}", folder.name)
        assert job["inputPath"] == str(drawing.resolve())
        assert (job["width"], job["height"], job["background"], job["elementId"], job["viewport"],
                job["viewConfig"]) == (None,) * 6
        revisions = {f["id"]: f["active_revision_id"] for f in files}
        assert job["resources"] == [
            {"fileId": "f1-image", "revisionId": revisions["f1-image"], "path": str(folder / "resource-0")},
            {"fileId": "f3-pdf", "revisionId": revisions["f3-pdf"], "path": str(folder / "resource-1")}]
        assert job["modelThumbnails"] == []
        assert install.leftovers() == []

    def test_sizes_background_and_viewport_pass_through_and_print_in_each_mode(self, install, tmp):
        drawing = write_drawing(tmp / "d.jex", [drawings.element("rectangle", "r1")])
        out = tmp / "out.webp"
        args = ["render", drawing, "-o", out, "--format", "webp", "--width", "640", "--height", "8192",
                "--background", "transparent", "--viewport", "-100", "-50", "200", "100"]
        human = install.run(args)
        assert human.status == 0, human.err_text
        assert re.fullmatch(rf"Rendered {re.escape(str(drawing))} \[webp\] -> {re.escape(str(out))} "
                            rf"\({out.stat().st_size} bytes, \d+ms\)\n", human.out_text)
        [job] = drawing_jobs(install.jobs())
        assert (job["format"], job["width"], job["height"], job["background"]) == ("webp", 640, 8192, "transparent")
        assert job["viewport"] == {"x": -100, "y": -50, "width": 200, "height": 100}
        raw = install.run(["--raw", *args])
        assert raw.out.count(b"\n") == 1
        result = json.loads(raw.out)
        assert list(result) == ["target", "format", "output_path", "size_bytes", "width", "height", "source",
                                "time_ms"]
        assert (result["width"], result["height"]) == (640, 8192)
        both = install.run(["--json", "--raw", *args])
        assert json.loads(both.out)["success"] is True


class TestArguments:
    @pytest.fixture
    def drawing(self, tmp):
        return write_drawing(tmp / "d.jex", [model("m1", SVG_CODE), drawings.element("text", "t1")])

    def test_refusals_come_in_the_commands_order(self, install, tmp, drawing):
        out = tmp / "out.png"
        out.write_bytes(b"old")
        (tmp / "list.json").write_text("[]")
        (tmp / "number.json").write_text('{"cameraPreset": 3}')
        (tmp / "broken.json").write_text("{")
        usage = "Invalid arguments: "
        cases = [
            (["--format", "JPG"], 4, usage + "Unsupported render format: JPG; use png, webp, jpeg, svg or pdf"),
            (["--format", "gif", "--viewport", "0", "0", "0", "1"], 4,
             usage + "Unsupported render format: gif; use png, webp, jpeg, svg or pdf"),
            (["--format", "dxf"], 4, usage + "Unsupported render format: dxf; use png, webp, jpeg, svg or pdf"),
            (["--viewport", "0", "0", "0", "10"], 4,
             usage + "Viewport requires finite X Y WIDTH HEIGHT with positive dimensions"),
            (["--viewport", "0", "0", "inf", "10"], 4,
             usage + "Viewport requires finite X Y WIDTH HEIGHT with positive dimensions"),
            (["--view", "iso"], 4, usage + "Model view options require --element"),
            (["--view-config", tmp / "list.json"], 4, usage + "Model view options require --element"),
            (["--element", "m1", "--view-config", tmp / "list.json"], 4,
             usage + "Model view configuration must be a JSON object"),
            (["--element", "m1", "--view-config", tmp / "number.json"], 4,
             usage + "Unknown cameraPreset in model view configuration"),
            (["--element", "m1", "--viewport", "1", "2", "3", "4"], 4,
             usage + "Canvas --viewport cannot be combined with --element"),
            (["--element", "m1", "--viewport", "1", "2", "0", "4"], 4,
             usage + "Viewport requires finite X Y WIDTH HEIGHT with positive dimensions"),
            (["--element", "m1", "--viewport", "1", "2", "3", "4", "--view-config", tmp / "list.json"], 4,
             usage + "Model view configuration must be a JSON object"),
            (["--element", "t1", "--view", "top"], 4, usage + "Model view configuration requires a model element"),
            (["--element", "nope", "--view", "top"], 3, "Not found: Element with id 'nope' not found"),
            (["--element", "m1", "--view-config", tmp / "missing.json"], 1,
             "I/O error: No such file or directory (os error 2)"),
        ]
        for extra, status, message in cases:
            r = install.run(["render", drawing, "-o", out, *extra])
            assert (r.status, r.err_text) == (status, f"Error: {message}\n"), extra
        r = install.run(["render", drawing, "-o", out, "--element", "m1", "--view-config", tmp / "broken.json"])
        assert r.status == 1 and r.err_text.startswith("Error: JSON error: ")
        for width in ("0", "8193"):
            assert install.run(["render", drawing, "-o", out, "--width", width]).status == 4
        assert out.read_bytes() == b"old"
        assert install.jobs() == [] and install.python_starts() == 0 and install.cache_dir() is None
        r = install.run(["--json", "render", drawing, "-o", out, "--element", "t1", "--format", "svg"])
        assert r.status == 0, r.err_text

    def test_a_remote_target_needs_a_sign_in_before_its_other_options_are_read(self, install, tmp):
        r = install.run(["render", "d-remote", "-o", tmp / "out.png", "--viewport", "0", "0", "0", "1"])
        assert r.status == 2 and r.err_text.startswith("Error: Authentication error: "), r.err_text


class TestRenderer:
    @pytest.fixture
    def drawing(self, tmp):
        return write_drawing(tmp / "d.jex", [drawings.element("rectangle", "r1")])

    @pytest.mark.parametrize("env,message", [
        ({"PLOTVANE_STAND_IN_MODE": "fail"},
         "Drawing renderer failed (exit code: 1): renderer: first problem\nrenderer: second problem\n"),
        ({"PLOTVANE_STAND_IN_MODE": "no-output"}, "Renderer produced no output"),
        ({"PLOTVANE_STAND_IN_MODE": "empty"}, "Renderer produced empty output"),
        ({"PLOTVANE_RENDERER_PATH": "/nonexistent/plotvane-render"},
         "Bundled renderer missing. Reinstall the Plotvane app or set PLOTVANE_RENDERER_PATH."),
    ])
    def test_failures_leave_the_output_alone(self, install, tmp, drawing, env, message):
        out = tmp / "out.png"
        out.write_bytes(b"earlier render")
        r = install.run(["render", drawing, "-o", out], env=env)
        assert (r.status, r.err_text) == (5, f"Error: Render error: {message}\n")
        assert out.read_bytes() == b"earlier render"
        assert install.leftovers() == [] and sorted(p.name for p in tmp.iterdir()) == ["d.jex", "install", "out.png"]

    def test_a_renderer_beside_the_tool_is_found(self, install, tmp, drawing):
        os.symlink(STAND_IN_RENDERER, install.bin / "plotvane-render")
        r = install.run(["render", drawing, "-o", tmp / "out.png"], env={"PLOTVANE_RENDERER_PATH": str(tmp)})
        assert r.status == 0, r.err_text

    def test_a_renderer_killed_mid_job_is_a_render_error(self, install, tmp, drawing):
        out = tmp / "out.png"
        out.write_bytes(b"earlier render")
        pidfile = tmp / "renderer.pid"
        with tempfile.TemporaryDirectory(dir=cli_runner.test_tmp_root()) as home:
            env = cli_runner.hermetic_env(home, install.env(PLOTVANE_STAND_IN_MODE="hang", PLOTVANE_STAND_IN_PIDFILE=str(pidfile)))
            proc = subprocess.Popen([str(install.program), "render", str(drawing), "-o", str(out)], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 30
            while not pidfile.exists():
                assert time.monotonic() < deadline and proc.poll() is None
                time.sleep(0.02)
            os.kill(int(pidfile.read_text()), signal.SIGKILL)
            stdout, stderr = proc.communicate(timeout=30)
        assert proc.returncode == 5
        assert stderr == b"Error: Render error: Drawing renderer failed (exit code: 137): \n"
        assert out.read_bytes() == b"earlier render"
        assert install.leftovers() == []


class TestThumbnails:
    def test_models_without_a_stored_thumbnail_are_previewed_in_order_and_cached(self, install, tmp):
        elements = [model("m1", SVG_CODE, x=0, y=0, width=3, height=4), model("m2", "x = 1\n"),
                    model("m3", 'emit_output("<svg xmlns=\'http://www.w3.org/2000/svg\' id=\'3\'/>", kind="svg")'),
                    drawings.element("rectangle", "r1"), model("m4", SVG_CODE, x=100, y=100)]
        drawing = write_drawing(tmp / "d.jex", elements)
        r = install.run(["render", drawing, "-o", tmp / "out.png"])
        assert r.status == 0, r.err_text
        lines = install.jobs()
        [job] = drawing_jobs(lines)
        cache = install.cache_dir()
        key = cache_key(install, drawing)
        assert job["modelThumbnails"] == [{"id": m, "path": str(cache / entry_name(key, m))} for m in ("m1", "m3", "m4")]
        thumbs = sorted(thumbnail_jobs(lines), key=lambda j: j["elementId"])
        assert [t["elementId"] for t in thumbs] == ["m1", "m3", "m4"]
        for thumb in thumbs:
            assert set(thumb) == {"inputPath", "kind", "outputPath", "format", "elementId", "drawingPath"}
            assert (thumb["kind"], thumb["format"], thumb["drawingPath"]) == ("svg", "png", str(drawing.resolve()))
            assert Path(thumb["inputPath"]).name == "model.bin" and Path(thumb["outputPath"]).name == "thumbnail.png"
            # Each element's work folder lies inside the render's temporary folder.
            assert Path(thumb["inputPath"]).parent.parent == Path(job["outputPath"]).parent
        assert (cache / entry_name(key, "m1")).read_bytes() == PNG + b"stand-in png m1\n" + SVG.encode()
        assert sorted(p.name for p in cache.iterdir()) == sorted(entry_name(key, m) for m in ("m1", "m3", "m4"))
        assert install.python_starts() == 4
        assert install.leftovers() == []

        # Unchanged drawing and tools: the entries are used as they are; m2 has none.
        again = install.run(["render", drawing, "-o", tmp / "out.png"])
        assert again.status == 0, again.err_text
        again_lines = install.jobs()
        assert len(again_lines) == 1 and install.python_starts() == 1
        assert drawing_jobs(again_lines)[0]["modelThumbnails"] == job["modelThumbnails"]

    def test_a_cache_hit_runs_nothing_and_a_broken_entry_is_rendered_anew(self, install, tmp):
        drawing = write_drawing(tmp / "d.jex", [model("m1", SVG_CODE)])
        assert install.run(["render", drawing, "-o", tmp / "out.png"]).status == 0
        install.jobs(), install.python_starts()
        entry = install.cache_dir() / entry_name(cache_key(install, drawing), "m1")
        good = entry.read_bytes()
        assert install.run(["render", drawing, "-o", tmp / "out.png"]).status == 0
        [job] = install.jobs()
        assert install.python_starts() == 0
        assert drawing_jobs([job])[0]["modelThumbnails"] == [{"id": "m1", "path": str(entry)}]
        for broken in (good[:7], b"GIF89a-not-a-png"):
            entry.write_bytes(broken)
            assert install.run(["render", drawing, "-o", tmp / "out.png"]).status == 0
            assert len(install.jobs()) == 2 and install.python_starts() == 1
            assert entry.read_bytes() == good
        # Another name is another drawing file: every model is drawn again.
        write_drawing(drawing, [model("m1", SVG_CODE)], name="renamed")
        assert install.run(["render", drawing, "-o", tmp / "out.png"]).status == 0
        assert install.python_starts() == 1
        assert (install.cache_dir() / entry_name(cache_key(install, drawing), "m1")).exists()
        assert len(list(install.cache_dir().glob("*.png"))) == 2

    def test_the_viewport_and_the_element_choose_the_models(self, install, tmp):
        drawing = write_drawing(tmp / "d.jex", [model("m1", SVG_CODE, x=0, y=0, width=3, height=4),
                                                model("m2", SVG_CODE, x=50, y=50, width=1, height=1)])
        for viewport, expected in ((["5", "0", "10", "10"], ["m1"]), (["5.0001", "0", "10", "10"], []),
                                   (["-10", "-10", "1e9", "1e9"], ["m1", "m2"])):
            r = install.run(["render", drawing, "-o", tmp / "out.png", "--viewport", *viewport])
            assert r.status == 0, r.err_text
            [job] = drawing_jobs(install.jobs())
            assert [t["id"] for t in job["modelThumbnails"]] == expected, viewport
        r = install.run(["render", drawing, "-o", tmp / "out.svg", "--format", "svg", "--element", "m2"])
        assert r.status == 0, r.err_text
        [job] = drawing_jobs(install.jobs())
        assert "kind" not in job and [t["id"] for t in job["modelThumbnails"]] == ["m2"]

    def test_a_failing_element_ends_the_render_while_its_chunk_partner_stays_cached(self, install, tmp):
        drawing = write_drawing(tmp / "d.jex", [model("m1", SVG_CODE), model("m2", SVG_CODE)])
        out = tmp / "out.png"
        r = install.run(["render", drawing, "-o", out], env={"PLOTVANE_STAND_IN_FAIL_ELEMENT": "m1"})
        assert (r.status, r.err_text) == (5, "Error: Render error: Model renderer failed (exit code: 1): "
                                             "renderer: first problem\nrenderer: second problem\n\n")
        assert not out.exists()
        key = cache_key(install, drawing)
        cache = install.cache_dir()
        assert [p.name for p in cache.iterdir()] == [entry_name(key, "m2")]
        install.python_starts()
        assert install.run(["render", drawing, "-o", out]).status == 0
        assert install.python_starts() == 1
        assert install.leftovers() == []

    def test_a_stored_thumbnail_is_used_and_no_model_still_needs_the_renderer_for_the_key(self, install, tmp):
        drawing = write_drawing(tmp / "d.jex", [model("m1", SVG_CODE)])
        plain = tmp / "plain.jex"
        raw = drawing.read_bytes()
        plain.write_bytes(gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw)
        change(plain, "UPDATE element_model SET thumbnail = x'89504e47' WHERE element_id = 'm1'")
        r = install.run(["render", plain, "-o", tmp / "out.png"])
        assert r.status == 0, r.err_text
        [job] = drawing_jobs(install.jobs())
        assert job["modelThumbnails"] == [] and install.python_starts() == 0
        # The key is computed even without a model to draw.
        assert install.cache_dir() is not None
        change(plain, "DELETE FROM element_model WHERE element_id = 'm1'")
        r = install.run(["render", plain, "-o", tmp / "out.png"])
        assert r.status != 0 and r.err_text.startswith("Error: SQLite error: "), r.err_text


class TestModelPreview:
    def render_element(self, install, tmp, elements, files=None, element="m", extra=()):
        drawing = write_drawing(tmp / "p.jex", elements, files)
        out = tmp / "out.png"
        r = install.run(["render", drawing, "-o", out, "--element", element, *extra])
        jobs = install.jobs()
        return r, drawing_jobs(jobs), out

    def test_model_code_is_previewed_for_the_drawing_job(self, install, tmp):
        (tmp / "view.json").write_text(json.dumps({"cameraPreset": "iso", "display": {"edges": True}}))
        r, [job], out = self.render_element(install, tmp, [model("m", SVG_CODE), model("other", SVG_CODE)],
                                            extra=["--view", "top", "--view-config", tmp / "view.json"])
        assert r.status == 0, r.err_text
        assert set(job) == RENDER_KEYS | {"kind", "mimeType", "drawingPath"}
        assert Path(job["inputPath"]).parent == Path(job["outputPath"]).parent
        assert (job["kind"], job["mimeType"], job["drawingPath"]) == ("svg", None, str((tmp / "p.jex").resolve()))
        assert job["viewConfig"] == {"cameraPreset": "top", "display": {"edges": True}}
        assert out.read_bytes() == PNG + b"stand-in png m\n" + SVG.encode()
        assert install.python_starts() == 1

    @pytest.mark.parametrize("files,model_type,kind,mime,content,starts", [
        ([("f1", b"PNGDATA", "image/png", "pic.png")], None, "image", "image/png", b"PNGDATA", 0),
        ([("f1", b"<svg/>", "image/svg+xml", None)], None, "svg", "image/svg+xml", b"<svg/>", 0),
        ([("f1", b"%PDF", "application/pdf", "a.pdf")], None, "pdf", "application/pdf", b"%PDF", 0),
        ([("fa", b"A", "application/octet-stream", "a.step"), ("fb", b"B", "application/octet-stream", "b.stl")],
         None, "parametric", None, b"stl:B", 1),
        ([("fa", b"A", "application/octet-stream", "a.step"), ("fb", b"B", "application/octet-stream", "b.stl")],
         "STEP", "parametric", None, b"step:A", 1),
    ])
    def test_linked_files_are_taken_directly_or_through_a_loader(self, install, tmp, files, model_type, kind, mime,
                                                                 content, starts):
        stored = [external_file(i, data, m, name) for i, data, m, name in files]
        fields = {"model_type": model_type} if model_type else {}
        r, jobs, out = self.render_element(install, tmp, [model("m", "  \n\t", [f[0] for f in files], **fields)],
                                           stored)
        assert r.status == 0, r.err_text
        [job] = jobs
        assert (job["kind"], job["mimeType"]) == (kind, mime)
        assert content in out.read_bytes()
        assert install.python_starts() == starts

    @pytest.mark.parametrize("code,files,message", [
        ("   ", [], "Model m has no Python code or linked source file"),
        ("", [("f1", b"x", "text/plain", "notes.txt")], "Unsupported source file f1 (text/plain)"),
        ("x = 1\n", [], "Model code produced no preview"),
    ])
    def test_a_model_without_a_preview_fails_the_element_render(self, install, tmp, code, files, message):
        stored = [external_file(i, data, m, name) for i, data, m, name in files]
        out = tmp / "out.png"
        out.write_bytes(b"old")
        r, jobs, _ = self.render_element(install, tmp, [model("m", code, [f[0] for f in files])], stored)
        assert (r.status, r.err_text) == (5, f"Error: Render error: {message}\n")
        assert jobs == [] and out.read_bytes() == b"old"
        assert install.leftovers() == []


class TestPublishing:
    def test_element_code_that_cannot_be_written_whole_leaves_the_earlier_file(self, install, tmp):
        import resource

        drawing = write_drawing(tmp / "d.jex", [model("m1", "result = 1\n")])
        raw = drawing.read_bytes()
        plain = tmp / "plain.jex"
        plain.write_bytes(gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw)
        out = tmp / "e.py"
        out.write_bytes(b"old")

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (5, 5))

        with tempfile.TemporaryDirectory(dir=cli_runner.test_tmp_root()) as home:
            env = cli_runner.hermetic_env(home, install.env())
            proc = subprocess.run([str(install.program), "export", str(plain), "-f", "py", "--element", "m1",
                                   "-o", str(out)], env=env, capture_output=True, preexec_fn=small_files)
        assert (proc.returncode, proc.stderr) == (1, b"Error: I/O error: File too large (os error 27)\n")
        assert out.read_bytes() == b"old"
        assert sorted(p.name for p in tmp.iterdir()) == ["d.jex", "e.py", "install", "plain.jex"]

    def test_a_temporary_folder_that_is_no_text_is_named_in_an_io_error(self, install, tmp):
        drawing = write_drawing(tmp / "d.jex", [drawings.element("rectangle", "r1")])
        folder = tmp / os.fsdecode(b"bad\xff")
        folder.mkdir()
        out = tmp / "out.png"
        out.write_bytes(b"old")
        r = install.run(["render", drawing, "-o", out], env={"TMPDIR": str(folder)})
        assert r.status == 1
        assert r.err_text.startswith(f"Error: I/O error: Path is not valid Unicode: {tmp}/bad\ufffd/.tmp")
        assert out.read_bytes() == b"old" and list(folder.iterdir()) == []
