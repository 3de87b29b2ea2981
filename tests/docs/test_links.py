"""Every relative link of the README and the pages it leads to reaches a file,
and every #anchor a heading of the page it names, as GitHub renders them."""

import re
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]


def documents(root):
    return [root / "README.md", root / "ARCHITECTURE.md", root / "examples" / "README.md",
            *sorted((root / "docs").glob("*.md"))]


def prose(text):
    """The lines outside fenced code."""
    fence = False
    for line in text.splitlines():
        if line.startswith("```"):
            fence = not fence
        elif not fence:
            yield line


def anchors(text):
    """GitHub's anchors of a page's headings: lower case, punctuation dropped,
    spaces as hyphens, a repeated one numbered from -1."""
    seen, found = {}, set()
    for line in prose(text):
        heading = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if heading:
            words = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))
            slug = re.sub(r"[^\w\- ]", "", words.lower()).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def broken_links(files):
    broken = []
    for path in files:
        text = path.read_text(encoding="utf-8")
        for line in prose(text):
            # Inline code is no link, though a link's text may be code: drop the spans, keep the link.
            for target in re.findall(r"\]\(([^)\s]*)\)", re.sub(r"`[^`]*`", "", line)):
                if re.match(r"[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                page = (path.parent / file).resolve() if file else path
                if not page.exists():
                    broken.append(f"{path.name}: {target}: no such file")
                elif anchor and (page.suffix != ".md" or anchor not in anchors(page.read_text(encoding="utf-8"))):
                    broken.append(f"{path.name}: {target}: no such heading")
    return broken


def test_every_relative_link_and_anchor_of_the_documents_resolves():
    assert broken_links(documents(REPOSITORY)) == []


def test_a_missing_file_or_heading_is_reported_and_code_is_not_read_as_links(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "page.md").write_text(
        "# A page: `its` title\n\n## Twice\n\n## Twice\n\n"
        "[up](../README.md#top) [self](#a-page-its-title) [second](#twice-1) [third](#twice-2)\n"
        "```sh\n[not](a-link.md)\n```\n`[nor](this.md)`\n", encoding="utf-8")
    (tmp_path / "README.md").write_text(
        "# Top\n\n[page](docs/page.md#twice) [gone](docs/gone.md) [image](docs/gone.png)\n"
        "[`code` as text](docs/page.md#no-heading) [web](https://example.org/#x) [folder](docs/)\n", encoding="utf-8")
    assert broken_links([tmp_path / "README.md", tmp_path / "docs" / "page.md"]) == [
        "README.md: docs/gone.md: no such file",
        "README.md: docs/gone.png: no such file",
        "README.md: docs/page.md#no-heading: no such heading",
        "page.md: #twice-2: no such heading",
    ]
