"""sync_release_skills and the start-up reconciliation of the real binary, with
releases made by Python's zipfile and by the zip program, hostile ones included."""

import hashlib
import io
import json
import os
import struct
import subprocess
import zipfile

from keyring_session import log_text

SKILLS = ("jex", "plotvane", "plotvane-cli")


def archive(skill, extra=()):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"{skill}/SKILL.md", f"{skill} skill\n")
        for name, data in extra:
            z.writestr(name, data)
    return buffer.getvalue()


def understate(data, name, declared):
    """Rewrites the declared uncompressed size of `name` in both headers."""
    out = bytearray(data)
    encoded = name.encode()
    for signature, size_at, name_len_at, name_at in ((b"PK\x03\x04", 22, 26, 30), (b"PK\x01\x02", 24, 28, 46)):
        start = 0
        while (at := out.find(signature, start)) >= 0:
            length = struct.unpack_from("<H", out, at + name_len_at)[0]
            if bytes(out[at + name_at:at + name_at + length]) == encoded:
                struct.pack_into("<I", out, at + size_at, declared)
            start = at + 4
    return bytes(out)


def release(resources, tag, archives):
    folder = os.path.join(resources, "skills")
    os.makedirs(folder, exist_ok=True)
    version = tag[1:] if tag.startswith("v") else tag
    assets = []
    for skill in SKILLS:
        name = f"{skill}-{version}.zip"
        data = archives[skill]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        assets.append({"name": name, "size": len(data), "digest": "sha256:" + hashlib.sha256(data).hexdigest()})
    with open(os.path.join(folder, "release.json"), "w") as f:
        json.dump({"tag_name": tag, "assets": assets}, f)


def skills_dir(home):
    return os.path.join(home.folders["HOME"], ".agents", "skills")


def zip_program_archive(home, skill):
    work = os.path.join(home.root, "zip-work")
    os.makedirs(os.path.join(work, skill, "docs"), exist_ok=True)
    with open(os.path.join(work, skill, "SKILL.md"), "w") as f:
        f.write("made by zip\n")
    with open(os.path.join(work, skill, "docs", "a.md"), "w") as f:
        f.write("a\n")
    target = os.path.join(home.root, f"{skill}.zip")
    subprocess.run(["zip", "-q", "-r", target, skill], cwd=work, check=True)
    with open(target, "rb") as f:
        return f.read()


def test_start_up_installs_the_release_and_the_command_reinstalls_it(launch, home):
    resources = os.path.join(home.root, "resources")
    archives = {s: archive(s) for s in SKILLS}
    archives["plotvane-cli"] = zip_program_archive(home, "plotvane-cli")
    release(resources, "v1.4.0", archives)
    desktop = launch(env={"PLOTVANE_RESOURCE_DIR": resources})
    reply = desktop.client.invoke("sync_release_skills", {}, timeout=30)
    assert reply == {"id": reply["id"], "ok": True, "value": None}
    for skill in SKILLS:
        with open(os.path.join(skills_dir(home), skill, ".plotvane-release.json")) as f:
            marker = f.read()
        assert marker == '{"digest":"sha256:%s","release":"v1.4.0"}' % hashlib.sha256(archives[skill]).hexdigest()
    with open(os.path.join(skills_dir(home), "plotvane-cli", "docs", "a.md")) as f:
        assert f.read() == "a\n"
    with open(os.path.join(home.data_dir, "skills-sync.json")) as f:
        assert f.read() == '{"appVersion":"4.6.0","release":"v1.4.0"}'
    desktop.client.request("quit")
    assert desktop.wait_exit() == 0
    assert log_text(home).count("Reconciled Harvolin skills against bundled release v1.4.0") == 2


def test_hostile_archives_are_refused_and_the_installed_skill_stays(launch, home):
    resources = os.path.join(home.root, "resources")
    release(resources, "1.0.0", {s: archive(s) for s in SKILLS})
    desktop = launch(env={"PLOTVANE_RESOURCE_DIR": resources})
    assert desktop.client.invoke("sync_release_skills", {}, timeout=30)["ok"]
    bomb = understate(archive("plotvane", [("plotvane/bomb", b"\0" * (21 << 20))]), "plotvane/bomb", 100)
    many = archive("plotvane", [(f"plotvane/part{i}", b"\0" * (3 << 20)) for i in range(8)])
    for i in range(8):
        many = understate(many, f"plotvane/part{i}", 1000)
    cases = [
        (bomb, "Skill archive is too large"),
        (many, "Skill archive is too large"),
        (archive("plotvane", [("plotvane/../../escape", "x")]), "Skill archive path escapes its directory"),
        (archive("plotvane", [("jex/SKILL.md", "x")]), "Unexpected skill archive root"),
    ]
    for data, error in cases:
        release(resources, "1.0.1", {"jex": archive("jex"), "plotvane": data, "plotvane-cli": archive("plotvane-cli")})
        reply = desktop.client.invoke("sync_release_skills", {}, timeout=60)
        assert reply["ok"] is False and reply["error"] == error
        assert sorted(os.listdir(skills_dir(home))) == list(SKILLS), "no staging folder is left"
        with open(os.path.join(skills_dir(home), "plotvane", ".plotvane-release.json")) as f:
            assert json.load(f)["release"] == "1.0.0"
    with open(os.path.join(home.data_dir, "skills-sync.json")) as f:
        assert json.load(f)["release"] == "1.0.0"
