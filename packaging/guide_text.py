"""Writes the install guide as the plain text that goes into the release zip: INSTALL.txt, for
Notepad and any other editor on Windows. Text wrapped at 78 characters, code blocks as they
are (the guide keeps them within 78 too, apart from a program's own output, which it marks with
an example name ending in "-output"), CR LF line ends (the Notepad of Windows before 10 1809
knows no other), ASCII only (an editor that guesses an
encoding guesses it right), and tables turned into indented blocks, since a table of pipes
reads badly in a plain editor.

    guide_text.py GUIDE.md INSTALL.txt

The guide is Markdown of a small kind: headings, paragraphs, lists, code blocks indented by
four spaces, tables, `code` and **bold**; an HTML comment line marks an example for the tests
and is left out here, as is a picture on a line of its own (`![words](file.png)`), which plain
text cannot show.
"""
import re
import sys
import textwrap

WIDTH = 78
UNDERLINE = {1: "=", 2: "-", 3: "~"}


def code(match):
    """A code span as plain text: quoted where it would melt into the sentence without its
    marks: its own punctuation (`;`, `Key=value;`, a message that ends in a full stop), a
    span of several words (a command, a message), or a plain word (`true`, `plug-in`)."""
    text = match.group(1)
    melts = re.search(r"[;=\s]|[.:,]$|^\W+$", text) or re.fullmatch(r"[a-z]+(-[a-z]+)*", text)
    return '"%s"' % text if melts else text


def inline(text):
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    whole = re.fullmatch(r"`([^`]+)`", text)
    if whole:
        return whole.group(1)
    return re.sub(r"`([^`]+)`", code, text)


def wrap(text, indent="", hanging=None):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=indent,
                         subsequent_indent=indent if hanging is None else hanging,
                         break_long_words=False, break_on_hyphens=False)


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def table(rows):
    """Each row as a block: its first cell, then the others indented, each under the header's
    name when there are more than two columns."""
    header, body = cells(rows[0]), [cells(row) for row in rows[2:]]
    out = []
    for row in body:
        out += wrap(row[0])
        for name, cell in zip(header[1:], row[1:]):
            if len(header) > 2:
                out += wrap("%s: %s" % (name, cell), "    ", "      ")
            else:
                out += wrap(cell, "    ")
        out.append("")
    return out[:-1]


def blocks(lines):
    """Splits the guide into (kind, lines) blocks."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("<!--") or re.fullmatch(r"!\[[^\]]*\]\([^)]*\)", line):
            i += 1
        elif line.startswith("#"):
            yield "heading", [line]
            i += 1
        elif line.startswith("    "):
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            yield "code", block
        elif line.startswith("|"):
            block = []
            while i < len(lines) and lines[i].startswith("|"):
                block.append(lines[i])
                i += 1
            yield "table", block
        elif re.match(r"(- |\d+\. )", line):
            block = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith("<!--"):
                if re.match(r"(- |\d+\. )", lines[i]):
                    block.append(lines[i])
                else:
                    block[-1] += " " + lines[i].strip()
                i += 1
            yield "list", block
        else:
            block = []
            while i < len(lines) and lines[i].strip() and not re.match(r"(#|\||<!--|- |\d+\. )",
                                                                        lines[i]):
                block.append(lines[i].strip())
                i += 1
            yield "paragraph", [" ".join(block)]


def render(markdown):
    out = []
    for kind, block in blocks(markdown.splitlines()):
        if kind == "heading":
            level, title = re.match(r"(#+) (.*)", block[0]).groups()
            title = inline(title)
            if out:
                out.append("")
            out += [title, UNDERLINE[len(level)] * len(title)]
        elif kind == "code":
            out += ["    " + line if line.strip() else "" for line in block]
        elif kind == "table":
            out += table(block)
        elif kind == "list":
            for item in block:
                marker, text = re.match(r"(- |\d+\. )(.*)", item).groups()
                marker = "* " if marker == "- " else marker
                out += wrap(text, "  " + marker, "  " + " " * len(marker))
        else:
            out += wrap(block[0])
        out.append("")
    return "\r\n".join(line.rstrip() for line in out).rstrip("\r\n") + "\r\n"


def main():
    source, target = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = render(f.read())
    bad = sorted({c for c in text if ord(c) > 126 or (ord(c) < 32 and c not in "\r\n")})
    if bad:
        sys.exit("%s: characters a plain editor may show wrongly: %r" % (source, bad))
    with open(target, "w", encoding="ascii", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
