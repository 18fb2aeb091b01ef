"""Writes the README's table of where each parameter takes effect, from the
library's parameter table and its table of paths (param_paths.inc).

    python libhalvex/tools/param_paths.py           rewrite README.md
    python libhalvex/tools/param_paths.py --check   exit 1 if README.md differs
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
PARAMS = ROOT / "libhalvex" / "include" / "hvx_param_table.inc"
PATHS = ROOT / "libhalvex" / "src" / "store" / "param_paths.inc"
README = ROOT / "README.md"
BEGIN = "<!-- parameter paths: written by libhalvex/tools/param_paths.py -->"
END = "<!-- end of parameter paths -->"
COLUMNS = (("H", "HiGHS"), ("C", "CBC"), ("O", "outer approximation"), ("L", "outside the solver"))


def parameter_names():
    return re.findall(r"^HVX_PARAM\((\w+),", PARAMS.read_text(), re.M)


def path_letters():
    rows = re.findall(r'^HVX_PATHS\((\w+), "([HCOL]*)"\)', PATHS.read_text(), re.M)
    known = set(parameter_names())
    unknown = [name for name, _ in rows if name not in known]
    if unknown:
        raise SystemExit(f"param_paths.inc names unknown parameters: {unknown}")
    return dict(rows)


def table():
    letters = path_letters()
    lines = [BEGIN,
             "| Parameter | " + " | ".join(title for _, title in COLUMNS) + " |",
             "|---" * (len(COLUMNS) + 1) + "|"]
    for name in parameter_names():
        have = letters.get(name, "")
        lines.append(f"| `{name}` | " + " | ".join("yes" if c in have else "-" for c, _ in COLUMNS)
                     + " |")
    lines.append(END)
    return "\n".join(lines)


def rewritten(text):
    start, stop = text.index(BEGIN), text.index(END) + len(END)
    return text[:start] + table() + text[stop:]


def main():
    text = README.read_text()
    new = rewritten(text)
    if "--check" in sys.argv[1:]:
        sys.exit(0 if new == text else 1)
    README.write_text(new)


if __name__ == "__main__":
    main()
