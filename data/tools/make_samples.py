#!/usr/bin/env python3
"""Makes the sample workbooks in data/Samples: small, realistic, each with all eight built-in
document properties filled in, so a new user can try the program at once.

The .xlsx files are written part by part with zipfile (no spreadsheet library needed). For the .xls
files LibreOffice (`soffice --headless --convert-to xls`) turns such a workbook into a BIFF8
`Workbook` stream; LibreOffice keeps only five of the eight properties (Category, Manager and Company
go to its own section), so this script writes both property-set streams itself and puts them with
that stream into a compound file of its own. The script runs here, never in the build; the results
are committed. Needs Debian's python3-olefile to read LibreOffice's output.
Run: /usr/bin/python3 data/tools/make_samples.py
"""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(HERE), "Samples")
STAMP = datetime.datetime(2024, 3, 18, 9, 30, 0)  # fixed, so the files come out the same each run
ZIP_TIME = STAMP.timetuple()[:6]


def col_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(65 + rest) + name
    return name


class Formula:
    """A formula with the value it computes, stored as the cell's cached result."""

    def __init__(self, text, value, style=2):
        self.text = text
        self.value = value
        self.style = style


# Each workbook: file stem, the format to ship, properties, sheets of rows (header row first).
def budget():
    departments = [("Sales", 42000, 45500, 47250, 52800), ("Marketing", 18500, 21000, 19750, 24300),
                   ("Engineering", 96400, 98100, 101250, 103900), ("Customer Support", 22800, 23100, 23900, 24650),
                   ("Administration", 15200, 15200, 15600, 15900)]
    rows = [["Department", "Q1", "Q2", "Q3", "Q4", "Year"]]
    for n, (name, *quarters) in enumerate(departments, start=2):
        rows.append([name, *quarters, Formula(f"SUM(B{n}:E{n})", sum(quarters))])
    last = len(departments) + 1
    totals = ["Total"]
    for c in range(1, 6):
        col = col_name(c)
        value = sum(d[c] for d in departments) if c < 5 else sum(sum(d[1:]) for d in departments)
        totals.append(Formula(f"SUM({col}2:{col}{last})", value))
    rows.append(totals)
    return rows


def inventory():
    items = [("WH-1001", "Oak desk, 140 cm", "Furniture", 12, 289.00), ("WH-1002", "Office chair, mesh", "Furniture", 30, 159.50),
             ("WH-2010", "Monitor arm, double", "Accessories", 45, 74.90), ("WH-2011", "Desk lamp, LED", "Accessories", 60, 32.40),
             ("WH-3100", "Whiteboard 120 x 90", "Presentation", 8, 118.00), ("WH-3105", "Marker set, 12 colours", "Presentation", 140, 6.75),
             ("WH-4002", "Filing cabinet, 3 drawers", "Storage", 15, 212.00)]
    rows = [["SKU", "Product", "Category", "In stock", "Unit cost", "Stock value"]]
    for n, (sku, product, category, count, cost) in enumerate(items, start=2):
        rows.append([sku, product, category, count, cost, Formula(f"D{n}*E{n}", round(count * cost, 2))])
    return rows


def sales():
    regions = [("North", "Hanna Lindqvist", 184200, 171500), ("South", "Marco Ruiz", 203900, 188000),
               ("East", "Aiko Tanaka", 156300, 162400), ("West", "Daniel Okafor", 221700, 199800),
               ("Central", "Zoë Martin", 132800, 126900)]
    rows = [["Region", "Manager", "Sales 2023", "Sales 2022", "Growth"]]
    for n, (region, manager, now, before) in enumerate(regions, start=2):
        rows.append([region, manager, now, before, Formula(f"C{n}/D{n}-1", now / before - 1, style=3)])
    return rows


def timesheet():
    days = ["Mon 4 Mar", "Tue 5 Mar", "Wed 6 Mar", "Thu 7 Mar", "Fri 8 Mar"]
    people = [("Ines Carvalho", [8, 7.5, 8, 8, 6]), ("Tom Becker", [7, 8, 8.5, 7.5, 7]),
              ("Priya Nair", [8, 8, 4, 8, 8]), ("Lukas Novak", [6.5, 8, 8, 8, 7.5])]
    rows = [["Employee", *days, "Total hours"]]
    for n, (name, hours) in enumerate(people, start=2):
        rows.append([name, *hours, Formula(f"SUM(B{n}:F{n})", sum(hours))])
    return rows


WORKBOOKS = [
    ("Quarterly Budget 2024", "xlsx", {
        "title": "Quarterly Budget 2024", "subject": "Planned spending per department and quarter",
        "author": "Ines Carvalho", "manager": "Hanna Lindqvist", "company": "Northwind Office Supplies",
        "category": "Finance", "keywords": "budget; 2024; quarterly; departments",
        "comments": "Figures in euros. Approved by the board on 12 March 2024."}, [("Budget", budget())]),
    ("Product Inventory", "xlsx", {
        "title": "Product Inventory", "subject": "Stock on hand at the main warehouse",
        "author": "Tom Becker", "manager": "Marco Ruiz", "company": "Northwind Office Supplies",
        "category": "Logistics", "keywords": "inventory; warehouse; stock",
        "comments": "Counted on 1 March 2024; unit costs exclude VAT."}, [("Stock", inventory())]),
    ("Sales by Region", "xls", {
        "title": "Sales by Region", "subject": "Yearly sales per region, 2023 against 2022",
        "author": "Priya Nair", "manager": "Daniel Okafor", "company": "Northwind Office Supplies",
        "category": "Sales", "keywords": "sales; regions; growth",
        "comments": "Growth is the change against the year before."}, [("Regions", sales())]),
    ("Team Timesheet", "xls", {
        "title": "Team Timesheet, Week 10", "subject": "Hours worked by the support team",
        "author": "Lukas Novak", "manager": "Aiko Tanaka", "company": "Northwind Office Supplies",
        "category": "Human Resources", "keywords": "timesheet; hours; week 10",
        "comments": "Submit corrections to the team manager by Friday."}, [("Week 10", timesheet())]),
]


def sheet_xml(rows, strings):
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">']
    width = max(len(r) for r in rows)
    out.append(f'<dimension ref="A1:{col_name(width - 1)}{len(rows)}"/>')
    out.append('<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" '
               'state="frozen"/></sheetView></sheetViews>')
    out.append('<sheetFormatPr defaultRowHeight="15"/><cols>')
    for c in range(width):
        longest = max(len(str(r[c])) if c < len(r) and not isinstance(r[c], Formula) else 10 for r in rows)
        out.append(f'<col min="{c + 1}" max="{c + 1}" width="{max(10, longest + 2)}" customWidth="1"/>')
    out.append('</cols><sheetData>')
    for r, row in enumerate(rows, start=1):
        out.append(f'<row r="{r}">')
        for c, value in enumerate(row):
            ref = f"{col_name(c)}{r}"
            style = 1 if r == 1 else (2 if isinstance(value, (int, float)) else 0)
            if isinstance(value, Formula):
                style = value.style
            if isinstance(value, str):
                if value not in strings:
                    strings.append(value)
                out.append(f'<c r="{ref}" s="{style}" t="s"><v>{strings.index(value)}</v></c>')
            elif isinstance(value, Formula):
                out.append(f'<c r="{ref}" s="{style}"><f>{escape(value.text)}</f><v>{value.value!r}</v></c>')
            else:
                out.append(f'<c r="{ref}" s="{style}"><v>{value!r}</v></c>')
        out.append('</row>')
    out.append('</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
               '</worksheet>')
    return "".join(out)


STYLES = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
          '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
          '<numFmts count="2"><numFmt numFmtId="164" formatCode="#,##0.00"/><numFmt numFmtId="165" formatCode="0.0%"/>'
          '</numFmts>'
          '<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>'
          '<font><b/><sz val="11"/><color rgb="FFFFFFFF"/><name val="Calibri"/><family val="2"/></font></fonts>'
          '<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
          '<fill><patternFill patternType="solid"><fgColor rgb="FF1F6F4A"/><bgColor indexed="64"/></patternFill></fill></fills>'
          '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
          '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
          '<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
          '<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/>'
          '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
          '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
          '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
          '</styleSheet>')


def core_xml(p):
    when = STAMP.strftime("%Y-%m-%dT%H:%M:%SZ")
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            f'<dc:title>{escape(p["title"])}</dc:title><dc:subject>{escape(p["subject"])}</dc:subject>'
            f'<dc:creator>{escape(p["author"])}</dc:creator><cp:keywords>{escape(p["keywords"])}</cp:keywords>'
            f'<dc:description>{escape(p["comments"])}</dc:description>'
            f'<cp:lastModifiedBy>{escape(p["author"])}</cp:lastModifiedBy>'
            f'<dcterms:created xsi:type="dcterms:W3CDTF">{when}</dcterms:created>'
            f'<dcterms:modified xsi:type="dcterms:W3CDTF">{when}</dcterms:modified>'
            f'<cp:category>{escape(p["category"])}</cp:category></cp:coreProperties>')


def app_xml(p, sheet_names):
    titles = "".join(f"<vt:lpstr>{escape(n)}</vt:lpstr>" for n in sheet_names)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
            'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
            '<Application>Quillset sample maker</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>'
            '<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>'
            f'<vt:variant><vt:i4>{len(sheet_names)}</vt:i4></vt:variant></vt:vector></HeadingPairs>'
            f'<TitlesOfParts><vt:vector size="{len(sheet_names)}" baseType="lpstr">{titles}</vt:vector></TitlesOfParts>'
            f'<Manager>{escape(p["manager"])}</Manager><Company>{escape(p["company"])}</Company>'
            '<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>'
            '<AppVersion>16.0300</AppVersion></Properties>')


def write_xlsx(path, properties, sheets):
    strings = []
    sheet_parts = [sheet_xml(rows, strings) for _, rows in sheets]
    shared = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
              f'count="{len(strings)}" uniqueCount="{len(strings)}">'
              + "".join(f"<si><t>{escape(s)}</t></si>" for s in strings) + "</sst>")
    sheet_overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i}.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        for i in range(1, len(sheets) + 1))
    content_types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                     '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                     '<Default Extension="xml" ContentType="application/xml"/>'
                     '<Override PartName="/xl/workbook.xml" '
                     'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                     + sheet_overrides +
                     '<Override PartName="/xl/styles.xml" '
                     'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                     '<Override PartName="/xl/sharedStrings.xml" '
                     'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                     '<Override PartName="/docProps/core.xml" '
                     'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
                     '<Override PartName="/docProps/app.xml" '
                     'ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>')
    root_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                 'officeDocument" Target="xl/workbook.xml"/>'
                 '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/'
                 'core-properties" Target="docProps/core.xml"/>'
                 '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                 'extended-properties" Target="docProps/app.xml"/></Relationships>')
    sheet_entries = "".join(f'<sheet name="{escape(name)}" sheetId="{i}" r:id="rId{i}"/>'
                            for i, (name, _) in enumerate(sheets, start=1))
    workbook = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                '<bookViews><workbookView activeTab="0"/></bookViews>'
                f'<sheets>{sheet_entries}</sheets><calcPr calcId="191029"/></workbook>')
    n = len(sheets)
    workbook_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                     '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                     + "".join(f'<Relationship Id="rId{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                               f'relationships/worksheet" Target="worksheets/sheet{i}.xml"/>' for i in range(1, n + 1))
                     + f'<Relationship Id="rId{n + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                     'relationships/styles" Target="styles.xml"/>'
                     f'<Relationship Id="rId{n + 2}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                     'relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    parts = [("[Content_Types].xml", content_types), ("_rels/.rels", root_rels),
             ("docProps/core.xml", core_xml(properties)), ("docProps/app.xml", app_xml(properties, [s for s, _ in sheets])),
             ("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", workbook_rels)]
    parts += [(f"xl/worksheets/sheet{i}.xml", part) for i, part in enumerate(sheet_parts, start=1)]
    parts += [("xl/styles.xml", STYLES), ("xl/sharedStrings.xml", shared)]
    with zipfile.ZipFile(path, "w") as package:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(info, text.encode("utf-8"))


# Property sets: the five SummaryInformation strings and the three DocumentSummaryInformation ones,
# in code page 1252 as Office writes them.
FMTID_SUMMARY = bytes.fromhex("E0859FF2F94F6810AB9108002B27B3D9")
FMTID_DOC_SUMMARY = bytes.fromhex("02D5CDD59C2E1B10939708002B2CF9AE")
VT_I2, VT_LPSTR, VT_FILETIME = 2, 30, 64


def filetime(moment):
    return int((moment - datetime.datetime(1601, 1, 1)).total_seconds() * 10_000_000)


def property_value(kind, value):
    if kind == VT_I2:
        data = struct.pack("<HHhH", VT_I2, 0, value, 0)
    elif kind == VT_LPSTR:
        text = value.encode("cp1252") + b"\0"
        data = struct.pack("<HHI", VT_LPSTR, 0, len(text)) + text
    else:
        data = struct.pack("<HHQ", VT_FILETIME, 0, value)
    return data + b"\0" * (-len(data) % 4)


def property_set(fmtid, properties):
    """A property-set stream with one section; properties is a list of (id, type, value)."""
    properties = [(1, VT_I2, 1252)] + properties  # the code page comes first
    header_size = 8 + 8 * len(properties)
    offsets, values = [], b""
    for pid, kind, value in properties:
        offsets.append((pid, header_size + len(values)))
        values += property_value(kind, value)
    section = struct.pack("<II", header_size + len(values), len(properties))
    section += b"".join(struct.pack("<II", pid, offset) for pid, offset in offsets) + values
    # Byte order, version 0, system id (Windows), empty CLSID, one section at offset 48.
    return struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + b"\0" * 16 + struct.pack("<I", 1) + fmtid + \
        struct.pack("<I", 48) + section


def summary_streams(p):
    when = filetime(STAMP)
    summary = property_set(FMTID_SUMMARY, [
        (2, VT_LPSTR, p["title"]), (3, VT_LPSTR, p["subject"]), (4, VT_LPSTR, p["author"]),
        (5, VT_LPSTR, p["keywords"]), (6, VT_LPSTR, p["comments"]), (8, VT_LPSTR, p["author"]),
        (12, VT_FILETIME, when), (13, VT_FILETIME, when), (18, VT_LPSTR, "Quillset sample maker")])
    document = property_set(FMTID_DOC_SUMMARY, [
        (2, VT_LPSTR, p["category"]), (14, VT_LPSTR, p["manager"]), (15, VT_LPSTR, p["company"])])
    return {"\x05SummaryInformation": summary, "\x05DocumentSummaryInformation": document}


# Compound file writer: version 3 (512-byte sectors), every stream in the root storage. Streams
# under 4096 bytes live in the mini stream, as the format requires.
SECTOR, MINI, CUTOFF = 512, 64, 4096
FREESECT, ENDOFCHAIN, FATSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF


def sibling_key(name):
    return (len(name), name.upper())


def compound_file(streams, root_clsid):
    names = sorted(streams, key=sibling_key)
    fat, sectors = [], []  # fat entries and sector contents, in file order

    def add_chain(data, size):
        """Appends data as a chain of sectors of the given size; returns the first sector."""
        count = max(1, -(-len(data) // size))
        first = len(sectors) if size == SECTOR else None
        for i in range(count):
            chunk = data[i * size:(i + 1) * size]
            sectors.append(chunk + b"\0" * (size - len(chunk)))
            fat.append(len(fat) + 1 if i + 1 < count else ENDOFCHAIN)
        return first

    # Big streams, then the mini stream and its allocation table.
    start, mini_data, mini_fat = {}, b"", []
    for name in names:
        data = streams[name]
        if len(data) >= CUTOFF:
            start[name] = add_chain(data, SECTOR)
        else:
            first = len(mini_fat)
            count = max(1, -(-len(data) // MINI))
            for i in range(count):
                mini_fat.append(first + i + 1 if i + 1 < count else ENDOFCHAIN)
            start[name] = first
            mini_data += data + b"\0" * (count * MINI - len(data))
    mini_start = add_chain(mini_data, SECTOR) if mini_data else ENDOFCHAIN
    mini_fat_bytes = b"".join(struct.pack("<I", e) for e in mini_fat)
    mini_fat_bytes += struct.pack("<I", FREESECT) * (-len(mini_fat) % (SECTOR // 4))
    mini_fat_start = add_chain(mini_fat_bytes, SECTOR) if mini_fat else ENDOFCHAIN
    mini_fat_count = len(mini_fat_bytes) // SECTOR

    # Directory: the root, then the streams as a balanced tree of black nodes.
    ids = {name: i + 1 for i, name in enumerate(names)}
    left, right = {}, {}

    def tree(lo, hi):
        if lo >= hi:
            return NOSTREAM
        mid = (lo + hi) // 2
        left[names[mid]] = tree(lo, mid)
        right[names[mid]] = tree(mid + 1, hi)
        return ids[names[mid]]

    top = tree(0, len(names))

    def entry(name, kind, l, r, child, clsid, first, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded + b"\0" * (64 - len(encoded)) + struct.pack("<HBB", len(encoded), kind, 1)
                + struct.pack("<III", l, r, child) + clsid + struct.pack("<IQQIQ", 0, 0, 0, first, size))

    directory = entry("Root Entry", 5, NOSTREAM, NOSTREAM, top, root_clsid, mini_start, len(mini_data))
    for name in names:
        size = len(streams[name])
        directory += entry(name, 2, left[name], right[name], NOSTREAM, b"\0" * 16, start[name], size)
    unused = b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", NOSTREAM, NOSTREAM, NOSTREAM) + \
        b"\0" * 36
    directory += unused * (-(len(directory) // 128) % 4)
    directory_start = add_chain(directory, SECTOR)

    # The allocation table covers every sector, its own included.
    fat_count = 1
    while len(sectors) + fat_count > fat_count * (SECTOR // 4):
        fat_count += 1
    fat_start = len(sectors)
    fat += [FATSECT] * fat_count
    fat += [FREESECT] * (fat_count * (SECTOR // 4) - len(fat))
    fat_bytes = b"".join(struct.pack("<I", e) for e in fat)
    for i in range(fat_count):
        sectors.append(fat_bytes[i * SECTOR:(i + 1) * SECTOR])
    if fat_count > 109:
        raise ValueError("sample too large for a header-only allocation table")

    difat = [fat_start + i for i in range(fat_count)] + [FREESECT] * (109 - fat_count)
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16
              + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
              + struct.pack("<IIIIIIIII", 0, fat_count, directory_start, 0, CUTOFF, mini_fat_start, mini_fat_count,
                            ENDOFCHAIN, 0)
              + b"".join(struct.pack("<I", d) for d in difat))
    assert len(header) == SECTOR
    return header + b"".join(sectors)


def convert_to_xls(xlsx_path, out_path, properties, work):
    import olefile  # Debian's python3-olefile

    profile = "file://" + os.path.join(work, "profile")
    converted = os.path.join(work, "converted")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xls",
                    "--outdir", converted, xlsx_path], check=True, stdout=subprocess.DEVNULL)
    stem = os.path.splitext(os.path.basename(xlsx_path))[0]
    with olefile.OleFileIO(os.path.join(converted, stem + ".xls")) as made:
        streams = {path[0]: made.openstream(path).read() for path in made.listdir() if len(path) == 1}
        clsid = bytes.fromhex(made.root.clsid.replace("-", "")) if made.root.clsid else b"\0" * 16
    # CLSIDs are stored with their first three groups little-endian.
    clsid = clsid[3::-1] + clsid[5:3:-1] + clsid[7:5:-1] + clsid[8:]
    streams.update(summary_streams(properties))
    with open(out_path, "wb") as f:
        f.write(compound_file(streams, clsid))


def main():
    os.makedirs(SAMPLES, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for stem, kind, properties, sheets in WORKBOOKS:
            if kind == "xlsx":
                write_xlsx(os.path.join(SAMPLES, stem + ".xlsx"), properties, sheets)
                continue
            if not shutil.which("soffice"):
                sys.exit("soffice (LibreOffice) is needed to make the .xls samples")
            source = os.path.join(work, stem + ".xlsx")
            write_xlsx(source, properties, sheets)
            convert_to_xls(source, os.path.join(SAMPLES, stem + ".xls"), properties, work)


if __name__ == "__main__":
    main()
