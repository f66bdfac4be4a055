"""Makes legacy workbooks (.xls: a BIFF8 workbook stream in an OLE compound file, version 3) for the
benchmark, and reads a saved copy's Title back.

Written for this project: the benchmark needs small, valid legacy books of a chosen size with both
property-set streams filled in, made from a fixed seed, with no spreadsheet application at hand.
"""

import random
import struct

SECTOR = 512
MINI = 64
CUTOFF = 4096
END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF
SUMMARY_ID = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")
DOCUMENT_ID = bytes.fromhex("02d5cdd59c2e1b10939708002b2cf9ae")
EXCEL_CLSID = bytes.fromhex("1008020000000000c000000000000046")  # 00020810-0000-0000-C000-000000000046


def _record(kind, data=b""):
    return struct.pack("<HH", kind, len(data)) + data


def _short_string(text):
    # BIFF8 short Unicode string, compressed (Latin-1) form.
    return struct.pack("<BB", len(text), 0) + text.encode("latin-1")


def _biff_workbook(rng, size, sheet_name):
    """A globals substream and one worksheet of numbers, grown to about `size` bytes."""
    bof = lambda kind: _record(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x2775, 1997, 0x000100C1, 0x00000406))
    font = _record(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + _short_string("Arial"))
    style_xf = _record(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0xFFF5, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    cell_xf = _record(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0x0001, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    globals_head = (bof(0x0005) + _record(0x0042, struct.pack("<H", 1200)) +
                    _record(0x003D, struct.pack("<HHHHHHHHH", 0, 0, 12000, 8000, 0x38, 0, 0, 1, 600)) +
                    font * 5 + style_xf * 16 + cell_xf)
    sheet_record_size = 4 + 8 + len(_short_string(sheet_name))
    globals_size = len(globals_head) + sheet_record_size + 4
    # About 2.5 KB of the file go to the compound-file structures and the property sets.
    rows = max(1, (size - 2600 - globals_size - 200) // (18 * 4))
    cells = bytearray()
    for row in range(rows):
        for column in range(4):
            value = rng.uniform(0, 10000) if column else float(row + 1)
            cells += _record(0x0203, struct.pack("<HHHd", row, column, 15, value))
    sheet = (bof(0x0010) + _record(0x0200, struct.pack("<IIHHH", 0, rows, 0, 4, 0)) + bytes(cells) +
             _record(0x023E, struct.pack("<HHHHHHHHH", 0x06B6, 0, 0, 0x40, 0, 0, 0, 0, 0)) + _record(0x000A))
    boundsheet = _record(0x0085, struct.pack("<IBB", globals_size, 0, 0) + _short_string(sheet_name))
    return globals_head + boundsheet + _record(0x000A) + sheet


def _property_set(section_id, properties):
    """A property-set stream with one section in code page 1252: {pid: text}."""
    values = [(1, struct.pack("<HHhH", 2, 0, 1252, 0))]
    for pid, text in properties.items():
        data = text.encode("cp1252") + b"\0"
        value = struct.pack("<HHI", 0x1E, 0, len(data)) + data
        values.append((pid, value + b"\0" * (-len(value) % 4)))
    table = b"".join(struct.pack("<II", pid, 0) for pid, _ in values)
    body = bytearray(struct.pack("<II", 0, len(values)) + table)
    for index, (pid, value) in enumerate(values):
        struct.pack_into("<II", body, 8 + 8 * index, pid, len(body))
        body += value
    struct.pack_into("<I", body, 0, len(body))
    header = struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + b"\0" * 16 + struct.pack("<I", 1)
    return header + section_id + struct.pack("<I", len(header) + 20) + bytes(body)


def _name_key(name):
    return (len(name), name.upper())


def _compound(streams):
    """A version 3 compound file holding the streams (name -> bytes) in its root."""
    names = sorted(streams, key=_name_key)
    mini_stream, mini_fat, regular = bytearray(), [], []
    starts = {}
    for name in names:
        data = streams[name]
        if len(data) < CUTOFF:
            first, count = len(mini_fat), -(-len(data) // MINI)
            mini_fat += [first + i + 1 if i + 1 < count else END for i in range(count)]
            starts[name] = first
            mini_stream += data + b"\0" * (-len(data) % MINI)
        else:
            regular.append(name)
    entries = 1 + len(names)
    directory_sectors = -(-entries * 128 // SECTOR)
    mini_fat_sectors = -(-len(mini_fat) * 4 // SECTOR)
    mini_stream_sectors = -(-len(mini_stream) // SECTOR)
    content = directory_sectors + mini_fat_sectors + mini_stream_sectors + sum(
        -(-len(streams[n]) // SECTOR) for n in regular)
    fat_sectors = 1
    while fat_sectors * (SECTOR // 4) < content + fat_sectors:
        fat_sectors += 1
    if fat_sectors > 109:
        raise ValueError("workbook too large for this generator")
    fat = [FATSECT] * fat_sectors
    allocate_at = {}

    def allocate(label, count):
        allocate_at[label] = len(fat) if count else END
        fat.extend(len(fat) + 1 if i + 1 < count else END for i in range(count))

    allocate("directory", directory_sectors)
    allocate("minifat", mini_fat_sectors)
    allocate("ministream", mini_stream_sectors)
    for name in regular:
        allocate(name, -(-len(streams[name]) // SECTOR))
        starts[name] = allocate_at[name]
    fat += [FREE] * (fat_sectors * (SECTOR // 4) - len(fat))

    header = bytearray(SECTOR)
    header[0:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", header, 0x2C, fat_sectors, allocate_at["directory"], 0, CUTOFF,
                     allocate_at["minifat"], mini_fat_sectors, END, 0)
    struct.pack_into("<109I", header, 0x4C, *(list(range(fat_sectors)) + [FREE] * (109 - fat_sectors)))

    def entry(name, kind, start, size, clsid=b"\0" * 16, child=NOSTREAM, right=NOSTREAM):
        encoded = name.encode("utf-16-le")
        raw = bytearray(128)
        raw[0:len(encoded)] = encoded
        struct.pack_into("<HBBIII", raw, 64, len(encoded) + 2, kind, 1, NOSTREAM, right, child)
        raw[80:96] = clsid
        struct.pack_into("<IQ", raw, 116, start, size)
        return bytes(raw)

    # The root's children as a chain of right siblings in the required order: a valid all-black tree.
    directory = entry("Root Entry", 5, allocate_at["ministream"], len(mini_stream), EXCEL_CLSID, child=1)
    for index, name in enumerate(names):
        directory += entry(name, 2, starts[name], len(streams[name]),
                           right=index + 2 if index + 1 < len(names) else NOSTREAM)
    unused = bytearray(128)
    struct.pack_into("<III", unused, 68, NOSTREAM, NOSTREAM, NOSTREAM)
    directory += bytes(unused) * (directory_sectors * (SECTOR // 128) - entries)

    def sectors(data):
        return bytes(data) + b"\0" * (-len(data) % SECTOR)

    parts = [bytes(header), struct.pack(f"<{len(fat)}I", *fat), directory,
             sectors(struct.pack(f"<{len(mini_fat)}I", *mini_fat) +
                     struct.pack(f"<{-len(mini_fat) % (SECTOR // 4)}I", *[FREE] * (-len(mini_fat) % (SECTOR // 4)))),
             sectors(mini_stream)]
    parts += [sectors(streams[name]) for name in regular]
    return b"".join(parts)


def write_legacy_workbook(path, size, seed, properties):
    """Writes an .xls of about `size` bytes whose eight properties are `properties` (name -> text)."""
    rng = random.Random(seed)
    workbook = _biff_workbook(rng, size, "Figures")
    summary = _property_set(SUMMARY_ID, {2: properties["Title"], 3: properties["Subject"], 4: properties["Author"],
                                         5: properties["Keywords"], 6: properties["Comments"]})
    document = _property_set(DOCUMENT_ID, {0x02: properties["Category"], 0x0E: properties["Manager"],
                                           0x0F: properties["Company"]})
    with open(path, "wb") as out:
        out.write(_compound({"Workbook": workbook, "\x05SummaryInformation": summary,
                             "\x05DocumentSummaryInformation": document}))


def read_title(path):
    """The Title of a saved legacy workbook, through Debian's python3-olefile (not our reader)."""
    import olefile  # Debian package python3-olefile
    with olefile.OleFileIO(str(path)) as ole:
        meta = ole.get_metadata()
        code_page = (meta.codepage or 1252) & 0xFFFF
        raw = meta.title or b""
        # olefile drops every NUL byte of a string, which breaks UTF-16: read that case by hand.
        if code_page == 1200:
            properties = ole.getproperties("\x05SummaryInformation")
            stream = ole.openstream("\x05SummaryInformation").read()
            return _lpstr_utf16(stream, 2) if 2 in properties else ""
        return raw.decode({65001: "utf-8", 10000: "mac_roman"}.get(code_page, f"cp{code_page}"))


def _lpstr_utf16(stream, pid):
    offset = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, offset + 4)[0]
    for i in range(count):
        prop, at = struct.unpack_from("<II", stream, offset + 8 + 8 * i)
        if prop == pid:
            size = struct.unpack_from("<I", stream, offset + at + 4)[0]
            return stream[offset + at + 8:offset + at + 8 + size].decode("utf-16-le").rstrip("\0")
    return ""
