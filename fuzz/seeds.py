#!/usr/bin/python3
"""Writes starting inputs for one fuzz target into a folder, taken from workbook and document corpora.

Usage: seeds.py TARGET OUTPUT_FOLDER CORPUS_FOLDER...
Small files only (the targets run fastest on them), at most a few dozen per target, named by content
hash so that repeated runs add nothing twice.
"""
import hashlib
import io
import os
import sys
import zipfile

import olefile

SEPARATOR = b"\x1d\x1d\x1d"  # between the parts of a package_parts input
MAX_FILE = 48 * 1024
MAX_SEEDS = 60


def corpus_files(folders):
    for folder in folders:
        if not os.path.isdir(folder):
            continue
        # A spread across the folder rather than its first names in alphabetical order.
        for name in sorted(os.listdir(folder), key=lambda n: hashlib.sha1(n.encode()).hexdigest()):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not name.endswith((".tsv", ".md")):
                yield path


def read(path, limit=None):
    with open(path, "rb") as f:
        return f.read(limit) if limit else f.read()


def is_zip(head):
    return head[:4] in (b"PK\x03\x04", b"PK\x05\x06")


def is_compound(head):
    return head[:8] == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


def small(path):
    return os.path.getsize(path) <= MAX_FILE


def zip_member(data, wanted):
    """The named members of a zip (case-insensitive), or None when the archive cannot be read."""
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            names = {info.filename.lower().lstrip("/"): info for info in archive.infolist()}
            return [archive.read(names[w]) if w in names else None for w in wanted]
    except Exception:
        return None


def whole_files(folders, accept):
    for path in corpus_files(folders):
        if small(path) and accept(read(path, 8)):
            yield read(path)


def property_streams(folders):
    for path in corpus_files(folders):
        if not is_compound(read(path, 8)):
            continue
        try:
            with olefile.OleFileIO(path) as ole:
                for name in ("\x05SummaryInformation", "\x05DocumentSummaryInformation"):
                    if ole.exists(name):
                        yield ole.openstream(name).read()
        except Exception:
            continue


def property_parts(folders):
    for path in corpus_files(folders):
        if is_zip(read(path, 8)):
            for part in zip_member(read(path), ["docprops/core.xml", "docprops/app.xml"]) or []:
                if part:
                    yield part


def packed_parts(folders):
    wanted = ["[content_types].xml", "_rels/.rels", "docprops/core.xml", "docprops/app.xml", "docprops/custom.xml"]
    for path in corpus_files(folders):
        if is_zip(read(path, 8)):
            parts = zip_member(read(path), wanted)
            # The custom part is optional: left out, the harness puts in its usual one.
            if parts and all(part is not None for part in parts[:4]):
                yield SEPARATOR.join(parts if parts[4] is not None else parts[:4])


def open_document_parts(folders):
    """meta.xml and the manifest of each OpenDocument package, packed as an opendocument input."""
    for path in corpus_files(folders):
        if is_zip(read(path, 8)):
            parts = zip_member(read(path), ["meta.xml", "meta-inf/manifest.xml"])
            if parts and parts[1] is not None and len(parts[1]) + len(parts[0] or b"") < 32768:
                yield SEPARATOR.join(part or b"" for part in parts)


def seeds(target, folders):
    if target == "zip_reader":
        return whole_files(folders, is_zip)
    if target == "compound_file":
        return whole_files(folders, is_compound)
    if target == "whole_cycle":
        return whole_files(folders, lambda head: is_zip(head) or is_compound(head))
    if target == "encrypted_package":
        return whole_files(folders, is_zip)
    if target == "property_set":
        return property_streams(folders)
    if target == "xml_part":
        return property_parts(folders)
    if target == "package_parts":
        return packed_parts(folders)
    if target == "opendocument":
        return open_document_parts(folders)
    sys.exit("unknown target " + target)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    target, output, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(output, exist_ok=True)
    written = set()
    for data in seeds(target, folders):
        digest = hashlib.sha1(data).hexdigest()
        if digest in written:
            continue
        written.add(digest)
        with open(os.path.join(output, digest), "wb") as f:
            f.write(data)
        if len(written) >= MAX_SEEDS:
            break
    print(f"{target}: {len(written)} seeds in {output}")


if __name__ == "__main__":
    main()
