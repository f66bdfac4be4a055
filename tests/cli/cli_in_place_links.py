"""Saves over the source through the built quillset-cli, with --in-place and with the output folder
being the source's own folder: symbolic links, hard links, ACLs, extended attributes and read-only files,
checked with readlink, stat, getfacl and getfattr. Exits 77 (skipped) where the file system keeps no
ACLs or extended attributes, or the tools are missing.

Usage: cli_in_place_links.py QUILLSET_CLI BENCH_FOLDER [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path
from xml.etree import ElementTree

CLI = Path(sys.argv.pop(1)).resolve()
sys.path.insert(0, sys.argv.pop(1))
import workbookgen  # noqa: E402

DC_TITLE = "{http://purl.org/dc/elements/1.1/}title"
OLD = {"Title": "Old title", "Company": "Old company"}
NEW_TITLE = "Saved over itself"


def title_of(path):
    with zipfile.ZipFile(path) as archive:
        return "".join(ElementTree.fromstring(archive.read("docProps/core.xml")).find(DC_TITLE).itertext())


def tool(*arguments):
    return subprocess.run([str(a) for a in arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=True).stdout.decode()


def acl_of(path):
    return tool("getfacl", "--omit-header", "--absolute-names", path)


def attributes_of(path):
    # Every attribute the kernel shows this user, the ACL's among them.
    return tool("getfattr", "--dump", "--match=-", "--absolute-names", path).split("\n", 1)[-1]


def file_system_keeps_attributes(folder):
    probe = Path(folder) / "probe"
    probe.write_bytes(b"")
    try:
        tool("setfattr", "-n", "user.probe", "-v", "1", probe)
        tool("setfacl", "-m", "u:nobody:r", probe)
        return True
    except (OSError, subprocess.CalledProcessError):
        return False
    finally:
        probe.unlink()


class SaveOverItself(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillset-links-"))
        self.src = self.dir / "src"
        self.elsewhere = self.dir / "elsewhere"
        self.src.mkdir()
        self.elsewhere.mkdir()

    def tearDown(self):
        for folder in (self.src, self.elsewhere):
            folder.chmod(0o755)
        shutil.rmtree(self.dir)

    def make(self, path):
        workbookgen.write_workbook(path, 12_000, seed=7, properties=OLD)
        return path

    def run_cli(self, where, *arguments):
        target = ["--in-place"] if where == "in place" else ["--output", self.src]
        return subprocess.run([str(CLI), *map(str, target), "--title", NEW_TITLE, *map(str, arguments)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={**os.environ, "LC_ALL": "C.UTF-8"})

    def names(self, folder):
        return sorted(p.name for p in folder.iterdir())

    # Each case makes its files, runs once and checks what it left.

    def symbolic_link(self, where):
        real = self.make(self.elsewhere / "Real.xlsx")
        link = self.src / "Book.xlsx"
        link.symlink_to(real)
        result = self.run_cli(where, link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(link.is_symlink(), "the link was replaced")
        self.assertEqual(os.readlink(link), str(real))
        self.assertEqual(title_of(real), NEW_TITLE)
        self.assertEqual(self.names(self.src), ["Book.xlsx"])
        self.assertEqual(self.names(self.elsewhere), ["Real.xlsx"])

    def relative_link_in_its_folder(self, where):
        real = self.make(self.src / "Real.xlsx")
        link = self.src / "Book.xlsx"
        link.symlink_to("Real.xlsx")
        result = self.run_cli(where, link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.readlink(link), "Real.xlsx")
        self.assertEqual(title_of(real), NEW_TITLE)
        self.assertEqual(self.names(self.src), ["Book.xlsx", "Real.xlsx"])

    def hard_link(self, where):
        book = self.make(self.src / "Book.xlsx")
        other = self.elsewhere / "Other.xlsx"
        os.link(book, other)
        before = book.read_bytes()
        result = self.run_cli(where, book)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"it has 2 hard links; an in-place save would separate them", result.stderr)
        self.assertEqual(book.read_bytes(), before)
        self.assertEqual(book.stat().st_ino, other.stat().st_ino)
        self.assertEqual(book.stat().st_nlink, 2)
        self.assertEqual(self.names(self.src), ["Book.xlsx"])

    def hard_link_broken_on_request(self, where):
        book = self.make(self.src / "Book.xlsx")
        other = self.elsewhere / "Other.xlsx"
        os.link(book, other)
        result = self.run_cli(where, "--break-hard-links", book)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(title_of(book), NEW_TITLE)
        self.assertEqual(title_of(other), "Old title")
        self.assertEqual(book.stat().st_nlink, 1)

    def acl(self, where):
        book = self.make(self.src / "Book.xlsx")
        book.chmod(0o640)
        tool("setfacl", "-m", "g::---,u:nobody:r", book)
        before = acl_of(book)
        self.assertIn("group::---", before)
        result = self.run_cli(where, book)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(title_of(book), NEW_TITLE)
        self.assertEqual(acl_of(book), before)

    def extended_attributes(self, where):
        book = self.make(self.src / "Book.xlsx")
        tool("setfattr", "-n", "user.tag", "-v", "1", book)
        tool("setfattr", "-n", "user.empty", book)
        tool("setfattr", "-n", "user.binary", "-v", "0x00ff10", book)
        before = attributes_of(book)
        self.assertIn('user.tag="1"', before)
        result = self.run_cli(where, book)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(title_of(book), NEW_TITLE)
        self.assertEqual(attributes_of(book), before)

    def read_only(self, where):
        book = self.make(self.src / "Book.xlsx")
        book.chmod(0o444)
        before = book.read_bytes()
        result = self.run_cli(where, book)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the existing file is read-only, so it is not replaced", result.stderr)
        self.assertEqual(book.read_bytes(), before)
        self.assertEqual(book.stat().st_mode & 0o777, 0o444)

    def test_every_case_in_place_and_into_its_own_folder(self):
        cases = [self.symbolic_link, self.relative_link_in_its_folder, self.hard_link,
                 self.hard_link_broken_on_request, self.acl, self.extended_attributes, self.read_only]
        for case in cases:
            for where in ("in place", "output folder"):
                with self.subTest(case=case.__name__, where=where):
                    try:
                        case(where)
                    finally:
                        self.tearDown()
                        self.setUp()

    def test_a_link_in_the_output_folder_that_is_no_source_is_replaced(self):
        book = self.make(self.src / "Book.xlsx")
        out = self.dir / "out"
        out.mkdir()
        kept = self.make(self.elsewhere / "Kept.xlsx")
        (out / "Book.xlsx").symlink_to(kept)
        result = subprocess.run([str(CLI), "--output", str(out), "--title", NEW_TITLE, str(book)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse((out / "Book.xlsx").is_symlink())
        self.assertEqual(title_of(out / "Book.xlsx"), NEW_TITLE)
        self.assertEqual(title_of(kept), "Old title")


if __name__ == "__main__":
    if shutil.which("getfacl") is None or shutil.which("getfattr") is None:
        print("skipped: getfacl or getfattr missing (Debian packages acl, attr)")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        if not file_system_keeps_attributes(folder):
            print(f"skipped: the file system of {folder} keeps no ACLs or extended attributes")
            sys.exit(77)
    unittest.main()
