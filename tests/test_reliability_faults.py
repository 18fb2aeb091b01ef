"""The fault table: every public method called on live, disposed, removed and
foreign objects with bad values (fault_table_worker.py).  Each group runs in
its own process, so a crash fails its group and names the case that was
running, and the other groups still run."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

WORKER = pathlib.Path(__file__).with_name("fault_table_worker.py")
GROUPS = ["model", "var", "constr", "expr", "containers", "env", "disposed", "module", "matrix"]


@pytest.mark.parametrize("group", GROUPS)
def test_fault_table(group, tmp_path):
    progress = tmp_path / "progress"
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    out = subprocess.run([sys.executable, str(WORKER), group, str(progress)], capture_output=True,
                         text=True, timeout=300, env=env)
    ran = progress.read_text().splitlines() if progress.exists() else []
    last = ran[-1] if ran else "(before the first case)"
    assert out.returncode == 0, (f"the worker died (status {out.returncode}) at case {last}\n"
                                 f"{out.stderr[-3000:]}")
    lines = out.stdout.splitlines()
    assert lines and lines[-1].startswith("DONE "), out.stdout[-2000:] + out.stderr[-2000:]
    findings = [json.loads(line) for line in lines[:-1] if line.startswith("{")]
    assert findings == []
    assert int(lines[-1].split()[1]) > 100
