"""The process frame as users meet it: streams, exit codes, output modes, early ends."""
import os
import subprocess

import pytest

from cli_runner import cli_binary, run_cli


@pytest.mark.parametrize(
    "args, first_line",
    [
        (["--bogus"], "error: unexpected argument '--bogus' found"),
        (["ls", "--version"], "error: unexpected argument '--version' found"),
        (["render", "d.jex", "-o", "a.png", "--width", "8193"],
         "error: invalid value '8193' for '--width <WIDTH>': 8193 is not in 1..=8192"),
        (["run-python", "d.jex", "--model-output-kind", "THUMBNAIL"],
         "error: invalid value 'THUMBNAIL' for '--model-output-kind <MODEL_OUTPUT_KIND>'"),
        (["render", "d.jex", "-o", "a.png", "--viewport", "1", "2", "x", "4"],
         "error: invalid value 'x' for '--viewport <X> <Y> <WIDTH> <HEIGHT>': invalid float literal"),
        (["files", "extract", "d.jex", "f1"], "error: the following required argument was not provided: --out <OUT>"),
        ([b"ls", b"\xff.jex"], "error: invalid UTF-8 was detected in one or more arguments"),
        (["--json", "--bogus"], "error: unexpected argument '--bogus' found"),
    ],
)
def test_bad_input_is_a_parse_error_on_stderr_with_exit_4(args, first_line):
    run = run_cli(args)
    assert run.status == 4
    assert run.out == b""
    assert run.err_text.splitlines()[0] == first_line


def test_a_group_without_subcommand_shows_its_help_on_stderr_and_help_command_on_stdout():
    bare = run_cli(["auth"])
    asked = run_cli(["help", "auth"])
    assert (bare.status, bare.out) == (4, b"")
    assert (asked.status, asked.err) == (0, b"")
    assert bare.err == asked.out
    assert asked.out_text.startswith("Manage authentication session and tokens\n\nUsage: plotvane auth")


def test_version_ignores_the_output_flags():
    for args in (["--version"], ["--json", "-V"], ["--raw", "--version"]):
        run = run_cli(args)
        assert (run.status, run.out, run.err) == (0, b"plotvane 4.6.0\n", b"")


def test_help_pages_never_show_the_environment_token():
    run = run_cli(["--help"], env={"PLOTVANE_TOKEN": "tok-9f8e7d"})
    assert run.status == 0
    assert b"tok-9f8e7d" not in run.out
    assert b"[env: PLOTVANE_TOKEN]" in run.out


def test_a_failure_is_reported_once_in_the_right_form(tmp_path):
    missing = str(tmp_path / "missing.jex")
    human = run_cli(["drawing", "get", missing])
    assert (human.status, human.out) == (3, b"")
    assert human.err_text == f"Error: Not found: Local file not found: {missing}\n"

    raw = run_cli(["--raw", "drawing", "get", missing])
    assert (raw.status, raw.out, raw.err) == (3, b"", human.err)

    for flags in (["--json"], ["--json", "--raw"], ["-jr"]):
        run = run_cli([*flags, "drawing", "get", missing])
        assert run.status == 3
        assert run.err == b""
        assert run.out_text == (
            "{\n"
            '  "success": false,\n'
            f'  "error": "Not found: Local file not found: {missing}"\n'
            "}\n")


def test_json_wins_over_raw_and_verbose_changes_nothing():
    plain = run_cli(["--json", "ps"])
    assert plain.status == 0
    assert run_cli(["--json", "--raw", "ps"]).out == plain.out
    assert run_cli(["-v", "--json", "ps", "--verbose"]).out == plain.out
    assert plain.out_text.startswith('{\n  "success": true,\n  "data": {\n    "is_running": ')


def run_into_closed_pipe(args):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        proc = subprocess.run([cli_binary(), *args], stdout=write_end, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60, env={"PATH": os.environ["PATH"]})
    finally:
        os.close(write_end)
    return proc


@pytest.mark.parametrize("args", [["--json", "ps"], ["--raw", "ps"], ["--help"], ["ps"]])
def test_a_reader_that_went_away_ends_the_process_quietly_with_0(args):
    proc = run_into_closed_pipe(args)
    assert proc.returncode == 0
    assert proc.stderr == b""


def test_without_an_api_url_requests_go_to_the_service_root():
    # Nothing answers on this machine, so the failure names the full request URL.
    run = run_cli(["--token", "t", "ls"])
    assert run.status == 1
    assert ("Backend request to https://api.plotvane.com/api/cli/v1/drawings/list failed"
            in run.err_text)
