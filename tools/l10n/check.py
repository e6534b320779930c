#!/usr/bin/env python3
"""Checks the language files in assets/l10n against tools/l10n/source-texts.json.

Every file must parse as UTF-8 JSON, hold one flat object of non-empty strings,
carry exactly the source texts as keys (no duplicates, nothing missing, nothing
extra, in source order) and keep each key's "{name}" placeholders.

With --code it also lists the string literals passed to tr(...) or showMessage(...) under app/
that are missing from the source list (a quick look before the CTest check).

Exit status 0 when everything holds, 1 otherwise; problems go to stderr.
"""
import argparse
import collections
import json
import pathlib
import re
import sys

LANGUAGES = ["ar", "bn", "de", "es", "fr", "hi", "id", "ja", "ko", "pt",
             "ru", "sw", "tr", "ur", "vi", "zh"]
PLACEHOLDER = re.compile(r"\{[A-Za-z_][A-Za-z0-9_]*\}")
ROOT = pathlib.Path(__file__).resolve().parents[2]


class Members(list):
    """The members of one JSON object, in file order, duplicates kept."""


def load_pairs(path):
    """Parses a JSON file keeping member order and duplicates."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return json.loads(text, object_pairs_hook=Members), text


def load_sources(root):
    sources = json.loads((root / "tools/l10n/source-texts.json").read_text("utf-8"))
    extra = root / "tools/l10n/additions.json"
    if extra.exists():
        for text in json.loads(extra.read_text("utf-8")):
            if text not in sources:
                sources.append(text)
    return sources


def placeholders(text):
    return collections.Counter(PLACEHOLDER.findall(text))


def check_language(path, sources):
    problems = []
    try:
        pairs, raw = load_pairs(path)
    except (OSError, UnicodeDecodeError, ValueError) as e:
        return [f"cannot read: {e}"]
    if not isinstance(pairs, Members):
        return ["top level is not an object"]
    keys = [k for k, _ in pairs]
    for key, count in collections.Counter(keys).items():
        if count > 1:
            problems.append(f"duplicate key: {key!r}")
    wanted = set(sources)
    for key in keys:
        if key not in wanted:
            problems.append(f"unknown key: {key!r}")
    present = set(keys)
    for key in sources:
        if key not in present:
            problems.append(f"missing key: {key!r}")
    for key, value in pairs:
        if not isinstance(value, str) or not value.strip():
            problems.append(f"value is not a non-empty string: {key!r}")
            continue
        if placeholders(key) != placeholders(value):
            problems.append(f"placeholders differ: {key!r} -> {value!r}")
    if not problems and keys != sources:
        problems.append("keys are not in source order")
    if not raw.endswith("\n"):
        problems.append("no final newline")
    return problems


CPP_LITERAL = r'"(?:[^"\\\n]|\\.)*"'
# tr("…"), also with the literal wrapped as QStringLiteral("…") or u8"…".
TR_CALL = re.compile(r'\btr\s*\(\s*(?:(?:QStringLiteral|QLatin1String|QString::fromUtf8)\s*\(\s*)?'
                     r'((?:u8|u)?' + CPP_LITERAL + r'(?:\s*(?:u8|u)?' + CPP_LITERAL + r')*)')

# showMessage translates what it is given, so its literal texts need keys too.
SHOW_CALL = re.compile(r'\bshowMessage\s*\([^;"]*?,\s*(?:(?:QStringLiteral|QLatin1String|QString::fromUtf8)\s*\(\s*)?'
                       r'((?:u8|u)?' + CPP_LITERAL + r'(?:\s*(?:u8|u)?' + CPP_LITERAL + r')*)')


def unescape(literal_run):
    parts = re.findall(CPP_LITERAL, literal_run)
    text = "".join(p[1:-1] for p in parts)
    return re.sub(r'\\(["\\\'?])', r"\1", text).replace("\\n", "\n").replace("\\t", "\t")


def code_texts(root):
    found = {}
    for path in sorted((root / "app").rglob("*")):
        if path.suffix not in (".cpp", ".h", ".hpp", ".cc"):
            continue
        src = path.read_text("utf-8", errors="replace")
        for m in list(TR_CALL.finditer(src)) + list(SHOW_CALL.finditer(src)):
            found.setdefault(unescape(m.group(1)), str(path.relative_to(root)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=ROOT)
    parser.add_argument("--code", action="store_true",
                        help="also list tr() literals in app/ missing from the source list")
    args = parser.parse_args()

    sources = load_sources(args.root)
    failed = False
    dupes = [t for t, c in collections.Counter(sources).items() if c > 1]
    if dupes:
        failed = True
        print(f"source list: duplicate texts {dupes}", file=sys.stderr)
    for code in LANGUAGES:
        path = args.root / "assets/l10n" / f"{code}.json"
        for problem in check_language(path, sources):
            failed = True
            print(f"{code}.json: {problem}", file=sys.stderr)
    if (args.root / "assets/l10n/en.json").exists():
        failed = True
        print("en.json must not exist: English is the source", file=sys.stderr)
    if args.code:
        known = set(sources)
        for text, where in code_texts(args.root).items():
            if text not in known:
                failed = True
                print(f"code: {where}: {text!r} is not in the source list", file=sys.stderr)
    print(f"{len(LANGUAGES)} language files, {len(sources)} texts: "
          + ("problems found" if failed else "all good"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
