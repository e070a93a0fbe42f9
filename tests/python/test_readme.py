"""The README's Python example runs as written and prints what it shows; the
grid it writes is the client's."""
import os
import re
import subprocess
import sys

import pytest

from conftest import SOURCE, TOHOKU_O


def python_section():
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    return text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]


def test_tohoku_example(client, tmp_path):
    pytest.importorskip("matplotlib")
    blocks = re.findall(r"```(\w*)\n(.*?)```", python_section(), re.S)
    at = next(k for k, (language, code) in enumerate(blocks)
              if language == "python" and "read_grid" in code)
    code, shown = blocks[at][1], blocks[at + 1][1]
    os.symlink(os.path.join(SOURCE, "examples"), tmp_path / "examples")
    os.mkdir(tmp_path / "docs")
    run = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert run.stdout == shown
    assert os.path.getsize(tmp_path / "docs" / "python-tohoku-map.png") > 0
    expected = client.grid(os.path.join(SOURCE, "examples", "pacific10m.i2"), "-E142.37/38.30",
                           TOHOKU_O)
    with open(tmp_path / "tohoku.b", "rb") as f:
        assert f.read() == expected
