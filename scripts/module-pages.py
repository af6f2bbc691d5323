#!/usr/bin/env python3
"""Writes the pin tables of the module reference pages (docs/modules/<name>.md) from the
libraries' own descriptions, as `modhost info --json` reads them.

Each table sits between the two marker lines below; its number, name, direction, type, default
and choices come from the description, while the Range and "What it does" cells are written by
hand and kept, matched by pin number. A page whose tables have no markers yet has its first
tables (those starting with a "#" column) taken over, one per class of the library.

  scripts/module-pages.py [--modhost PATH] [--plugins DIR]          rewrite the pages
  scripts/module-pages.py --check [--modhost PATH] [--plugins DIR]  fail when a page differs
"""
import argparse
import difflib
import json
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = ROOT / "docs" / "modules"
BEGIN = "<!-- BEGIN generated pins: scripts/module-pages.py; Range and What it does are kept -->"
END = "<!-- END generated pins -->"
HEADER = ["#", "Pin", "Dir", "Type", "Default", "Choices", "Range", "What it does"]


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ").strip()


def split_row(line):
    # "| a | b \| c |" -> ["a", "b \| c"]
    cells, current, i = [], "", 1
    body = line.strip()
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body) and body[i + 1] == "|":
            current += "\\|"
            i += 2
            continue
        if c == "|":
            cells.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    return cells


def pin_numbers(text):
    """"3", or rows that describe several pins at once: "11, 12", "1..12", "17-32", "17–19"."""
    numbers = []
    for part in text.split(","):
        bounds = re.split(r"\.\.|-|–", part.strip())
        if not all(b.strip().isdigit() for b in bounds) or len(bounds) > 2:
            return []
        first, last = int(bounds[0]), int(bounds[-1])
        numbers += range(first, last + 1)
    return numbers


def kept_cells(lines):
    """Pin number -> (range, what) from a table's lines (header, rule, rows)."""
    header = [h.lower() for h in split_row(lines[0])]
    range_col = next((i for i, h in enumerate(header) if h.startswith("range")), None)
    what_col = len(header) - 1
    kept = {}
    for line in lines[2:]:
        cells = split_row(line)
        numbers = pin_numbers(cells[0]) if cells else []
        if not numbers:
            continue
        rng = cells[range_col] if range_col is not None and range_col < len(cells) else ""
        what = cells[what_col] if what_col < len(cells) else ""
        for n in numbers:
            kept[int(n)] = (rng, what)
    return kept


def table(description, kept):
    rows = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    for pin in description["pins"]:
        choices = ", ".join(item["caption"] for item in pin.get("enum", [])) or pin["list"]
        rng, what = kept.get(pin["index"], ("", ""))
        cells = [pin["index"], pin["name"], pin["direction"], pin["type"], pin["default"],
                 choices, rng, what]
        rows.append("| " + " | ".join(cell(c) for c in cells) + " |")
    return rows


def find_tables(lines):
    """(start, end) line ranges of the pin tables: marked blocks, else tables led by '#'."""
    marked, i = [], 0
    while i < len(lines):
        if lines[i].strip() == BEGIN:
            j = i + 1
            while j < len(lines) and lines[j].strip() != END:
                j += 1
            if j == len(lines):
                raise SystemExit("unterminated generated block")
            marked.append((i, j + 1, lines[i + 1:j]))
            i = j + 1
        else:
            i += 1
    if marked:
        return marked
    found, i = [], 0
    while i < len(lines):
        if lines[i].startswith("|") and split_row(lines[i])[:1] == ["#"]:
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            found.append((i, j, lines[i:j]))
            i = j
        else:
            i += 1
    return found


def descriptions(modhost, library):
    out = subprocess.run([modhost, "info", str(library), "--json"], check=True,
                         capture_output=True, text=True).stdout
    d = json.loads(out)
    return d if isinstance(d, list) else [d]


def page_text(path, classes):
    lines = path.read_text().split("\n")
    tables = find_tables(lines)
    if len(tables) < len(classes):
        raise SystemExit(f"{path}: {len(classes)} pin tables wanted, {len(tables)} found")
    out, at = [], 0
    for (start, end, body), d in zip(tables, classes):
        out += lines[at:start]
        out += [BEGIN] + table(d, kept_cells(body) if body else {}) + [END]
        at = end
    out += lines[at:]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--modhost", default=str(ROOT / "build/tools/modhost/modhost"))
    parser.add_argument("--plugins", default=str(ROOT / "build/plugins"))
    args = parser.parse_args()

    index = (PAGES / "README.md").read_text()
    faults = []
    for library in sorted(pathlib.Path(args.plugins).glob("*.so")):
        page = PAGES / (library.stem.lower() + ".md")
        if not page.exists():
            faults.append(f"{library.name}: no page {page.relative_to(ROOT)}")
            continue
        if f"]({page.name})" not in index:
            faults.append(f"{page.relative_to(ROOT)}: not linked from docs/modules/README.md")
        text = page_text(page, descriptions(args.modhost, library))
        old = page.read_text()
        if text == old:
            continue
        if args.check:
            diff = difflib.unified_diff(old.split("\n"), text.split("\n"), str(page), "generated",
                                        lineterm="")
            faults.append("\n".join(diff))
        else:
            page.write_text(text)
            print(f"wrote {page.relative_to(ROOT)}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults and args.check:
        print("run scripts/module-pages.py to rewrite the generated tables", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
