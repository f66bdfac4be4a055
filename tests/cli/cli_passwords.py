"""Runs the built quillset-cli on password-protected files made by the engine's own encryptor
(quillset_make_encrypted): passwords from --password-file (a file or standard input) and --ask-password
(a terminal), each tried in turn; a file none opens fails and is left alone; and a password made of a
marker string appears in nothing the run wrote.

Usage: cli_passwords.py QUILLSET_CLI BENCH_FOLDER MAKE_ENCRYPTED [unittest arguments]
"""

import json
import os
import pty
import select
import subprocess
import sys
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))
# Takes QUILLSET_CLI and BENCH_FOLDER off the arguments, as it does when run itself.
from cli_end_to_end import CLI, CliTest  # noqa: E402

MAKER = Path(sys.argv.pop(1)).resolve()
MARKER = "QzX-marker-\u00e9\u00df-7d1f9e"
OTHER = "another-password"
NONE_OPENS = "password-protected: none of the given passwords opens it"
NONE_GIVEN = "the file is password-protected (an encrypted Office Open XML package)"


class Passwords(CliTest):
    def encrypted(self, name, password, method=("agile", "256", "SHA512", "1000")):
        path = self.src / name
        subprocess.run([str(MAKER), name.rsplit(".", 1)[1], str(path), *method], input=password.encode() + b"\n",
                       check=True)
        return path

    def decrypted(self, path, password):
        target = self.dir / (path.name + ".package")
        subprocess.run([str(MAKER), "--decrypt", str(path), str(target)], input=password.encode() + b"\n",
                       check=True)
        return target.read_bytes()

    def password_file(self, *passwords):
        path = self.dir / "passwords.txt"
        path.write_text("".join(p + "\n" for p in passwords), encoding="utf-8")
        return path

    def assert_no_marker(self, label, data):
        for form in (MARKER.encode("utf-8"), MARKER.encode("utf-16-le"), b"QzX-marker"):
            self.assertNotIn(form, data, label)

    def test_a_marker_password_appears_in_nothing_the_run_wrote(self):
        files = [self.encrypted("a.xlsx", MARKER), self.encrypted("b.docx", MARKER, ("standard", "128")),
                 self.encrypted("c.pptx", OTHER), self.make("d.xlsx"),
                 self.encrypted("e.odt", MARKER, ("opendocument", "aes")),
                 self.encrypted("f.ods", MARKER, ("opendocument", "blowfish"))]
        passwords = self.password_file("wrong one", MARKER)
        runs = {
            "save": ["--password-file", passwords, "--output", self.out, "--title", "New",
                     "--report", self.dir / "report.csv", "--report-all"],
            "dry run": ["--password-file", passwords, "--output", self.out, "--title", "New", "--dry-run",
                        "--report-all"],
            "show": ["--password-file", passwords, "--show", "--format", "json"],
        }
        for label, arguments in runs.items():
            with self.subTest(label):
                result = self.run_cli(*arguments, *files)
                self.assertEqual(result.returncode, 1, result.stderr)
                for name, data in (("stdout", result.stdout), ("stderr", result.stderr)):
                    self.assert_no_marker(label + " " + name, data)
                self.assertIn(NONE_OPENS.encode(), result.stdout + result.stderr)
        self.assert_no_marker("report", (self.dir / "report.csv").read_bytes())
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), ["a.xlsx", "b.docx", "d.xlsx", "e.odt", "f.ods"])
        for copy in self.out.iterdir():
            self.assert_no_marker(copy.name, copy.read_bytes())
        for name in ("a.xlsx", "b.docx"):
            self.assert_no_marker(name + " decrypted", self.decrypted(self.out / name, MARKER))
        for name in ("a.xlsx", "e.odt", "f.ods"):
            shown = self.run_cli("--password-file", passwords, "--show", "--format", "json", self.out / name)
            self.assertEqual(json.loads(shown.stdout)[0]["properties"]["Title"], "New", name)

    def test_a_file_no_password_opens_fails_and_is_left_alone(self):
        source = self.encrypted("locked.xlsx", OTHER)
        cases = [("none given", [], NONE_GIVEN), ("wrong ones", ["--password-file", self.password_file("a", "b")],
                                                 NONE_OPENS)]
        for label, options, reason in cases:
            with self.subTest(label):
                result = self.run_cli(*options, "--output", self.out, "--title", "New", source)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), f'{source}: Cannot open "{source}": {reason}\n')
                self.assertEqual(list(self.out.iterdir()), [])

    def test_blowfish_without_openssl_legacy_provider_fails_with_its_reason(self):
        source = self.encrypted("old.odt", OTHER, ("opendocument", "blowfish"))
        passwords = self.password_file(OTHER)
        with mock.patch.dict(os.environ, {"OPENSSL_MODULES": str(self.dir / "no-modules")}):
            result = self.run_cli("--password-file", passwords, "--output", self.out, "--title", "New", source)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), f'{source}: Cannot open "{source}": Blowfish is not available '
                                                 "(OpenSSL's legacy provider is missing)\n")
        self.assertEqual(list(self.out.iterdir()), [])
        result = self.run_cli("--password-file", passwords, "--output", self.out, "--title", "New", source)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_passwords_from_standard_input_and_its_one_reader(self):
        source = self.encrypted("locked.docx", OTHER)
        result = self.run_cli("--password-file", "-", "--output", self.out, "--author", "Me", source,
                              stdin=f"first\r\n\r\n{OTHER}\r\n".encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Me", self.decrypted(self.out / "locked.docx", OTHER))
        usage = [(["--files-from", "-"], "--files-from -"), (["--values", "-"], "--values -")]
        for options, named in usage:
            with self.subTest(named):
                result = self.run_cli("--password-file", "-", *options, "--output", self.out, stdin=b"x\n")
                self.assertEqual(result.returncode, 2)
                self.assertIn(f"--password-file - and {named} cannot both read standard input".encode(),
                              result.stderr)
        empty = self.dir / "empty.txt"
        empty.write_bytes(b"\n\n")
        result = self.run_cli("--password-file", empty, "--output", self.out, "--title", "T", source)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"holds no password", result.stderr)

    def test_ask_password_prompts_on_the_terminal_without_echo(self):
        source = self.encrypted("locked.pptx", MARKER)
        leader, follower = pty.openpty()
        name = os.ttyname(follower)

        def controlling_terminal():
            os.setsid()
            os.close(os.open(name, os.O_RDWR))  # the first terminal a session opens becomes its own

        process = subprocess.Popen([str(CLI), "--ask-password", "--output", str(self.out), "--title", "Asked",
                                    str(source)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, preexec_fn=controlling_terminal)
        shown = b""
        while b"Password: " not in shown:
            ready, _, _ = select.select([leader], [], [], 60)
            self.assertTrue(ready, "no prompt")
            shown += os.read(leader, 1024)
        # Waiting for the password, it already makes no core dump.
        limits = Path("/proc/%d/limits" % process.pid).read_text()
        self.assertRegex(limits, r"Max core file size\s+0\s+0\s")
        os.write(leader, MARKER.encode() + b"\n")
        out, err = process.communicate(timeout=120)
        os.close(follower)
        while select.select([leader], [], [], 0)[0]:
            try:
                chunk = os.read(leader, 1024)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(leader)
        self.assertEqual(process.returncode, 0, err)
        self.assert_no_marker("terminal", shown)
        self.assert_no_marker("output", out + err)
        self.assertIn(b"Asked", self.decrypted(self.out / "locked.pptx", MARKER))


if __name__ == "__main__":
    unittest.main()
