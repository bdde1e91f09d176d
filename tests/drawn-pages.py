#!/usr/bin/env python3
"""Checks what a printer received for a drawn document: renders PRINTED
(PostScript or PDF) with Ghostscript and expects PAGES pages, each with the
test page's red square near its top left corner and blue square near its
bottom right (the squares of windows-test.sh's documents), in colour, or
in shades of gray where the printer prints no colour.

    drawn-pages.py PRINTED PAGES [gray]
"""
import glob, os, subprocess, sys, tempfile

RED = (125 / 595, 125 / 842)    # the squares' centres, as parts of the page
BLUE = (470 / 595, 717 / 842)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        if data[at:at + 1] == b"#":  # a comment, to the end of its line
            at = data.index(b"\n", at)
        elif data[at:at + 1].isspace():
            at += 1
        else:
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def shade(page, where):
    width, height, pixels = page
    x, y = int(where[0] * width), int(where[1] * height)
    r, g, b = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
    if r > 180 and g < 90 and b < 90:
        return "red"
    if b > 180 and r < 90 and g < 90:
        return "blue"
    if abs(r - g) < 30 and abs(g - b) < 30:
        return "gray" if r < 200 else "white"
    return f"rgb({r},{g},{b})"


def main():
    printed, pages = sys.argv[1], int(sys.argv[2])
    gray = sys.argv[3:] == ["gray"]
    expected = ("gray", "gray", "white") if gray else ("red", "blue", "white")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r24",
                        f"-sOutputFile={folder}/page-%03d.ppm", printed], check=True)
        rendered = sorted(glob.glob(os.path.join(folder, "page-*.ppm")))
        if len(rendered) != pages:
            sys.exit(f"{printed}: {len(rendered)} pages, not {pages}")
        for number, path in enumerate(rendered, 1):
            page = read_ppm(path)
            seen = (shade(page, RED), shade(page, BLUE), shade(page, (0.5, 0.5)))
            if seen != expected:
                sys.exit(f"{printed}: page {number}: red square {seen[0]}, blue square {seen[1]}, middle {seen[2]}")
    print(f"{printed}: {pages} pages, the squares {'in gray' if gray else 'in colour'} where they belong")


main()
