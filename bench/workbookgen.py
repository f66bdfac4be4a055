"""Makes Office Open XML workbooks of a chosen size for the benchmark and the command-line tests.

Written for this project (no spreadsheet library is needed or wanted here): the benchmark must control
the package layout exactly, with sheets of many rows deflated like a spreadsheet application does,
a stored picture in the bigger books and both property parts filled in.
"""

import os
import random
import zipfile
from xml.sax.saxutils import escape

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
REL_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
REL_CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
REL_APP = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"
REL_SHEET = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"
REL_STRINGS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"
REL_STYLES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"
REL_DRAWING = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing"
REL_IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"

# Name of the property as the engine knows it -> (part, element) of the package.
CORE_ELEMENTS = {
    "Title": "dc:title",
    "Subject": "dc:subject",
    "Author": "dc:creator",
    "Keywords": "cp:keywords",
    "Comments": "dc:description",
    "Category": "cp:category",
}
APP_ELEMENTS = {"Manager": "Manager", "Company": "Company"}

WORDS = ("north south east west ledger invoice budget forecast region store product quarter total "
         "margin supplier freight order return discount customer account balance pending closed "
         "audit review payroll tax travel office rent energy licence support training").split()

HEADER = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'


def _xml_text(text):
    """Escapes for XML and writes control characters as character references."""
    out = []
    for ch in escape(text, {'"': "&quot;"}):
        out.append(f"&#{ord(ch)};" if ord(ch) < 0x20 else ch)
    return "".join(out)


def core_xml(properties):
    children = []
    for name, element in CORE_ELEMENTS.items():
        if name in properties:
            children.append(f"<{element}>{_xml_text(properties[name])}</{element}>")
    return (HEADER +
            '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            + "".join(children) +
            "<cp:lastModifiedBy>Bench</cp:lastModifiedBy>"
            '<dcterms:created xsi:type="dcterms:W3CDTF">2021-08-31T09:00:00Z</dcterms:created>'
            '<dcterms:modified xsi:type="dcterms:W3CDTF">2021-09-01T17:30:00Z</dcterms:modified>'
            "</cp:coreProperties>")


def app_xml(properties, sheet_names):
    extra = "".join(f"<{element}>{_xml_text(properties[name])}</{element}>"
                    for name, element in APP_ELEMENTS.items() if name in properties)
    titles = "".join(f"<vt:lpstr>{escape(n)}</vt:lpstr>" for n in sheet_names)
    return (HEADER +
            '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
            'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
            "<Application>Quillset bench</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
            '<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>'
            f"</vt:variant><vt:variant><vt:i4>{len(sheet_names)}</vt:i4></vt:variant></vt:vector></HeadingPairs>"
            f'<TitlesOfParts><vt:vector size="{len(sheet_names)}" baseType="lpstr">{titles}</vt:vector>'
            "</TitlesOfParts>" + extra +
            "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
            "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>16.0300</AppVersion></Properties>")


def _styles_xml():
    return (HEADER + f'<styleSheet xmlns="{NS_MAIN}">'
            '<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts>'
            '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
            '<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="2"><fill><patternFill patternType="none"/></fill>'
            '<fill><patternFill patternType="gray125"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
            '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
            '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            "</styleSheet>")


class _Strings:
    def __init__(self):
        self.index = {}
        self.count = 0

    def ref(self, text):
        self.count += 1
        return self.index.setdefault(text, len(self.index))

    def xml(self):
        items = "".join(f"<si><t>{escape(t)}</t></si>" for t in self.index)
        return (HEADER + f'<sst xmlns="{NS_MAIN}" count="{self.count}" uniqueCount="{len(self.index)}">'
                + items + "</sst>")


def _row_xml(rng, r, strings, labels):
    # An order line: id, date, two labels from a small pool, quantity, price, a formula with its value.
    qty = rng.randint(1, 500)
    price = round(rng.uniform(0.5, 2500.0), 2)
    return (f'<row r="{r}"><c r="A{r}"><v>{100000 + r}</v></c>'
            f'<c r="B{r}" s="2"><v>{44197 + rng.randint(0, 1460)}</v></c>'
            f'<c r="C{r}" t="s"><v>{strings.ref(rng.choice(labels))}</v></c>'
            f'<c r="D{r}" t="s"><v>{strings.ref(rng.choice(labels))}</v></c>'
            f'<c r="E{r}"><v>{qty}</v></c><c r="F{r}" s="3"><v>{price}</v></c>'
            f'<c r="G{r}" s="3"><f>E{r}*F{r}</f><v>{round(qty * price, 2)}</v></c></row>')


def _write_sheet(archive, name, rng, strings, labels, rows=None, budget_end=None):
    """Writes `rows` rows, or rows until the archive reaches budget_end bytes (the compressed data
    goes out as it is made, so the file position tells the size, give or take the compressor's
    buffer)."""
    info = zipfile.ZipInfo(name, date_time=(2021, 9, 1, 17, 30, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with archive.open(info, "w") as out:
        out.write((HEADER + f'<worksheet xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><sheetData>'
                   '<row r="1"><c r="A1" t="s" s="1"><v>0</v></c></row>').encode())
        r = 2
        while rows is None or r < rows + 2:
            count = 200 if rows is None else min(200, rows + 2 - r)
            out.write("".join(_row_xml(rng, r + i, strings, labels) for i in range(count)).encode())
            r += count
            if budget_end is not None and archive.fp.tell() >= budget_end:
                break
        out.write(b"</sheetData></worksheet>")


def write_workbook(path, size, seed, properties, sheets=1, picture_share=0.0):
    """Writes an xlsx of roughly `size` bytes, the same bytes for the same arguments.

    `properties` maps engine property names to the values the workbook starts with; `picture_share`
    of the size goes into a stored (not deflated) picture, as photos in workbooks are.
    """
    if size >= 1_000_000:
        _build(path, size, seed, properties, sheets, picture_share, rows=None)
        return
    # Small books: the compressor's buffer is larger than the tolerance, so fit the row count instead.
    empty = _build(path, size, seed, properties, sheets, picture_share, rows=0)
    rows = max(1, (size - empty) // 40)
    for _ in range(8):
        actual = _build(path, size, seed, properties, sheets, picture_share, rows)
        if abs(actual - size) <= size // 50 or actual <= empty:
            break
        rows = max(1, round(rows * (size - empty) / max(actual - empty, 1)))


def _build(path, size, seed, properties, sheets, picture_share, rows):
    rng = random.Random(seed)
    labels = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))) for _ in range(300)]
    strings = _Strings()
    strings.ref("Order")
    sheet_names = [f"Sheet{i + 1}" for i in range(sheets)]
    picture = rng.randbytes(int(size * picture_share)) if picture_share > 0 else b""
    fixed_date = (2021, 9, 1, 17, 30, 0)

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        def put(name, text, method=zipfile.ZIP_DEFLATED):
            info = zipfile.ZipInfo(name, date_time=fixed_date)
            info.compress_type = method
            archive.writestr(info, text)

        overrides = "".join(
            f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            for i in range(sheets))
        drawing = (
            '<Override PartName="/xl/drawings/drawing1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>') if picture else ""
        put("[Content_Types].xml", HEADER +
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            + overrides + drawing +
            '<Override PartName="/xl/styles.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/docProps/core.xml" '
            'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
            '<Override PartName="/docProps/app.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>')
        put("_rels/.rels", HEADER + f'<Relationships xmlns="{NS_PKG_REL}">'
            f'<Relationship Id="rId3" Type="{REL_APP}" Target="docProps/app.xml"/>'
            f'<Relationship Id="rId2" Type="{REL_CORE}" Target="docProps/core.xml"/>'
            f'<Relationship Id="rId1" Type="{REL_DOC}" Target="xl/workbook.xml"/></Relationships>')
        put("docProps/app.xml", app_xml(properties, sheet_names))
        put("docProps/core.xml", core_xml(properties))
        sheet_list = "".join(f'<sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"/>'
                             for i, n in enumerate(sheet_names))
        put("xl/workbook.xml", HEADER + f'<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">'
            f"<bookViews><workbookView/></bookViews><sheets>{sheet_list}</sheets></workbook>")
        rels = "".join(f'<Relationship Id="rId{i + 1}" Type="{REL_SHEET}" Target="worksheets/sheet{i + 1}.xml"/>'
                       for i in range(sheets))
        put("xl/_rels/workbook.xml.rels", HEADER + f'<Relationships xmlns="{NS_PKG_REL}">' + rels +
            f'<Relationship Id="rId{sheets + 1}" Type="{REL_STYLES}" Target="styles.xml"/>'
            f'<Relationship Id="rId{sheets + 2}" Type="{REL_STRINGS}" Target="sharedStrings.xml"/>'
            "</Relationships>")
        put("xl/styles.xml", _styles_xml())

        # The rest of the size is shared out over the sheets; the shared strings stay small since the
        # labels come from a pool.
        start = archive.fp.tell()
        budget = max(size - start - len(picture) - 2000, 0)
        for i, name in enumerate(sheet_names):
            if rows is None:
                _write_sheet(archive, f"xl/worksheets/sheet{i + 1}.xml", rng, strings, labels,
                             budget_end=start + budget * (i + 1) // sheets)
            else:
                _write_sheet(archive, f"xl/worksheets/sheet{i + 1}.xml", rng, strings, labels,
                             rows=rows * (i + 1) // sheets - rows * i // sheets)
        put("xl/sharedStrings.xml", strings.xml())
        if picture:
            put("xl/worksheets/_rels/sheet1.xml.rels", HEADER + f'<Relationships xmlns="{NS_PKG_REL}">'
                f'<Relationship Id="rId1" Type="{REL_DRAWING}" Target="../drawings/drawing1.xml"/>'
                "</Relationships>")
            put("xl/drawings/drawing1.xml", HEADER +
                '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"/>')
            put("xl/drawings/_rels/drawing1.xml.rels", HEADER + f'<Relationships xmlns="{NS_PKG_REL}">'
                f'<Relationship Id="rId1" Type="{REL_IMAGE}" Target="../media/image1.png"/></Relationships>')
            put("xl/media/image1.png", picture, zipfile.ZIP_STORED)
    return os.path.getsize(path)


def sample_properties(rng, index):
    """Values a workbook of a workload starts with: every one of the eight set."""
    return {
        "Title": f"Quarterly figures {index}",
        "Subject": rng.choice(("Sales", "Costs", "Stock", "Staff")),
        "Author": rng.choice(("A. Kowalski", "B. Nakamura", "C. Oduya", "D. Lindqvist")),
        "Manager": "E. Moreau",
        "Company": "Tarnwick",
        "Category": "Reports",
        "Keywords": "bench; figures",
        "Comments": f"Generated for the benchmark, book {index}.",
    }
