#!/usr/bin/env python3
"""Checks scripts/function-lengths on small sources made here: it must name a function one line over
the limit and fail, pass one at the limit, and not be misled by braces in literals, comments,
initialiser lists, lambdas or class bodies."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "function-lengths"


def function(name, lines, signature="void {name}()"):
    """A function of exactly `lines` lines, signature and braces included."""
    body = ["    ++counter;"] * (lines - 3)
    return "\n".join([signature.replace("{name}", name), "{"] + body + ["}"]) + "\n"


def run(source, limit=60):
    with tempfile.TemporaryDirectory() as folder:
        (pathlib.Path(folder) / "sample.cpp").write_text(source)
        done = subprocess.run([sys.executable, str(SCRIPT), "--max", str(limit), folder],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class FunctionLengths(unittest.TestCase):
    def test_one_line_over_the_limit_fails_and_is_named(self):
        status, output = run("int counter;\n" + function("tooLong", 61))
        self.assertEqual(status, 1, output)
        self.assertIn("tooLong is 61 lines long (at most 60)", output)

    def test_at_the_limit_passes(self):
        status, output = run("int counter;\n" + function("justRight", 60))
        self.assertEqual(status, 0, output)

    def test_members_in_namespaces_and_classes_are_found(self):
        source = ("namespace a::b {\nnamespace {\nclass Holder {\npublic:\n"
                  + function("inlineMember", 61, "    int {name}() const override")
                  + "};\n}\n}\n" + function("Holder::outOfLine", 61, "Holder::Holder(int x)\n    : x_{x}, y_(x)"))
        status, output = run(source)
        self.assertEqual(status, 1, output)
        self.assertIn("inlineMember is 61 lines long", output)
        self.assertIn("Holder::Holder is 62 lines long", output)

    def test_braces_in_literals_and_comments_do_not_count(self):
        source = ('const char* open = "{{{";\nchar brace = \'{\';\n// } } {\n/* { */\n'
                  'auto raw = R"x({ "}" )x";\nlong big = 3\'000\'000;\n' + function("afterTheNoise", 61))
        status, output = run(source)
        self.assertEqual(status, 1, output)
        self.assertIn("afterTheNoise is 61 lines long", output)
        self.assertEqual(output.count(" lines long"), 1, output)

    def test_lambdas_and_local_blocks_belong_to_their_function(self):
        inner = "\n".join(["    auto f = [](int x) {", "        if (x) {", "            return 1;", "        }",
                           "        return 0;", "    };"])
        source = "void outer()\n{\n" + inner + "\n" + "    ++counter;\n" * 52 + "}\n"
        status, output = run("int counter;\n" + source)
        self.assertEqual(status, 1, output)
        self.assertIn("outer is 61 lines long", output)
        self.assertEqual(output.count(" lines long"), 1, output)

    def test_initialisers_and_tables_are_not_functions(self):
        table = "const int kTable[] = {\n" + "    1,\n" * 70 + "};\n"
        status, output = run(table + "struct S {\n    int a{0};\n};\n")
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    unittest.main()
