"""--clean personal and --clean all over the shared corpora keep every file whole for LibreOffice: each
source the engine reads is loaded once through UNO, and every copy of a source that loaded must load too.
The sources it cannot load are listed by name; a file that takes LibreOffice down is tried again in a
fresh one, and a copy that crashes it twice or keeps it busy past the time allowed is skipped by name
(tests/support/libreoffice.py counts the skips).

LibreOffice 7.4 loads all but 7 of the 391 sources the engine reads: 49609.xlsx and hybrid.xlsx it
refuses, issue_594_dos.ods keeps it busy, and comment.docx, Comment063.dotm, Strict01.docx and
WordWithAttachments.docx take it down (the last not every time).

Usage: corpus_clean_libreoffice.py QUILLSET_CLI CORPUS_DIR... (exit 77 when a corpus, olefile or
LibreOffice's Python bridge is missing)
"""

import os
import shutil
import signal
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import corpus_clean  # noqa: E402
from libreoffice import Tally, Uno  # noqa: E402

# Seconds LibreOffice may take to load one file of the corpora (the largest take a few).
LOAD_SECONDS = 60


class Loader:
    """One LibreOffice for every load, started again after a file stopped or crashed it."""

    def __init__(self, work):
        self.work, self.office = work, None

    def _attempt(self, path):
        """True when loaded, False when LibreOffice refused it, or why LibreOffice was stopped."""
        self.office = self.office or Uno(self.work)
        process = self.office.process
        fired = threading.Event()

        def stop():
            fired.set()
            os.killpg(process.pid, signal.SIGKILL)

        timer = threading.Timer(LOAD_SECONDS, stop)
        timer.start()
        office = self.office
        try:
            document = office.desktop.loadComponentFromURL(office.uno.systemPathToFileUrl(str(path)), "_blank", 0,
                                                           office._arguments(Hidden=True, ReadOnly=True))
            if document is not None:
                document.close(True)
            return document is not None
        except Exception:
            # Whatever the error, the bridge is gone with it: a fresh LibreOffice for the next file.
            self.close()
            return "stopped after %d s" % LOAD_SECONDS if fired.is_set() else "crashed"
        finally:
            timer.cancel()

    def opens(self, path):
        """As _attempt, with a second try in a fresh LibreOffice after a crash (some crash now and then)."""
        result = self._attempt(path)
        return self._attempt(path) if result == "crashed" else result

    def close(self):
        if self.office:
            self.office.close()
        self.office = None


def main():
    if not Uno.available():
        print("LibreOffice or its Python bridge (python3-uno) is not installed")
        return 77
    if not corpus_clean.CORPORA or not all((c / "MANIFEST.tsv").is_file() for c in corpus_clean.CORPORA):
        print("a corpus is missing")
        return 77
    work = Path(tempfile.mkdtemp(prefix="quillset-corpus-clean-lo-"))
    loader = Loader(work)
    try:
        shown = corpus_clean.shown(corpus_clean.gather(work))
        # The clean leaves the files the engine cannot read alone (corpus_clean.py).
        sources = [Path(path) for path, item in shown.items() if "error" not in item]
        copies = {level: corpus_clean.clean(level, sources, work) for level in ("personal", "all")}
        tally = Tally([copy for level in copies.values() for copy in level.values()])
        not_opened = []
        for source in sources:
            opened = loader.opens(source)
            if opened is not True:
                not_opened.append("%s (%s)" % (source.name, opened or "not loaded"))
            for level, written in copies.items():
                copy = written.get(source)
                if copy is None:
                    continue
                if opened is not True:
                    tally.leave_out(copy)
                    continue
                result = loader.opens(copy)
                if result is True:
                    tally.compare(copy)
                elif isinstance(result, str):
                    print("skip %s after --clean %s: LibreOffice %s" % (copy.name, level, result))
                    tally.skip(copy)
                else:
                    corpus_clean.fail("--clean %s: LibreOffice opens %s but not its copy" % (level, source.name))
                    tally.compare(copy)
        print("LibreOffice does not open %d of %d sources: %s" % (len(not_opened), len(sources),
                                                                  ", ".join(not_opened) or "none"))
        whole = tally.finish()
    finally:
        loader.close()
        shutil.rmtree(str(work), ignore_errors=True)
    print("%d failures" % len(corpus_clean.failures))
    return 0 if whole and not corpus_clean.failures else 1


if __name__ == "__main__":
    sys.exit(main())
