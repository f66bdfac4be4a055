"""Checks the sample workbooks with readers of their own: every .xlsx (openpyxl) and .xls (olefile)
holds a sheet with data and all eight built-in properties. Usage: check_samples.py SAMPLES_DIR"""
import glob
import os
import sys

import olefile
import openpyxl

EIGHT = ("title", "subject", "author", "manager", "company", "category", "keywords", "comments")


def xlsx_properties(path):
    book = openpyxl.load_workbook(path)
    p = book.properties
    sheet = book.active
    assert sheet.max_row >= 3 and sheet.max_column >= 3, f"{path}: too little data"
    # openpyxl keeps Manager and Company of app.xml out of its properties; read them from the part.
    import zipfile
    from xml.etree import ElementTree
    ns = "{http://schemas.openxmlformats.org/officeDocument/2006/extended-properties}"
    with zipfile.ZipFile(path) as package:
        app = ElementTree.fromstring(package.read("docProps/app.xml"))
    return {"title": p.title, "subject": p.subject, "author": p.creator, "keywords": p.keywords,
            "comments": p.description, "category": p.category,
            "manager": app.findtext(ns + "Manager"), "company": app.findtext(ns + "Company")}


def xls_properties(path):
    with olefile.OleFileIO(path) as ole:
        assert ole.exists("Workbook"), f"{path}: no Workbook stream"
        assert ole.get_size("Workbook") > 1000, f"{path}: too little data"
        m = ole.get_metadata()
        text = lambda b: b.decode("cp1252") if b else None
        return {name: text(getattr(m, name)) for name in EIGHT}


def main(folder):
    files = sorted(glob.glob(os.path.join(folder, "*.xls*")))
    kinds = {os.path.splitext(f)[1] for f in files}
    assert {".xlsx", ".xls"} <= kinds, f"both formats expected, found {kinds}"
    for path in files:
        props = xlsx_properties(path) if path.endswith(".xlsx") else xls_properties(path)
        missing = [name for name in EIGHT if not props.get(name)]
        assert not missing, f"{os.path.basename(path)}: missing {missing}"
        print(os.path.basename(path), props)
    titles = [xlsx_properties(f)["title"] if f.endswith(".xlsx") else xls_properties(f)["title"] for f in files]
    assert len(set(titles)) == len(titles), "each sample has a title of its own"


if __name__ == "__main__":
    main(sys.argv[1])
