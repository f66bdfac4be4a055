"""LibreOffice as an independent reader for the tests: headless conversions with a private profile, each
run under an address-space limit and a time limit, in a process group of its own that is killed as a
whole when the time is up.

A hostile file (a sheet of a billion repeated cells, say) makes LibreOffice grow without end. Under the
limit it gives up on that file, and such a file, or one still converting when the time is up, is a
skipped file, named and counted, never a silent pass. A run stopped by either limit or failing as a whole
is retried file by file, so one bad file does not take the others with it; a file that LibreOffice simply
cannot read within the limits is no skip but is left to the caller, which finds no output."""
import functools
import os
import resource
import shutil
import signal
import subprocess
import time
from pathlib import Path

# A run of one file peaks at about 0.45 GB of address space, a run of 25 files of the corpora at up to 0.92
# GB (a quarter of it resident); the hostile file takes any limit it is given (20 GB and more without) and
# at this one gives up on it within a minute, far from the memory of a shared machine.
ADDRESS_SPACE_MB = 1536
# A run that came this close to the limit was stopped by it: LibreOffice fails the allocation and goes on
# with "source file could not be loaded", so the exit status does not tell.
NEAR_LIMIT = 0.85
# Seconds for a run: starting (a new profile takes a while) and then each file.
START_SECONDS = 60
FILE_SECONDS = 10
# More skips than a tenth of the files compared means a broken environment, not a few hostile files.
MOST_SKIPPED = 0.1
POLL_SECONDS = 0.25


def find_soffice():
    for candidate in (shutil.which("soffice"), shutil.which("libreoffice"), "/usr/lib/libreoffice/program/soffice"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def _limit_address_space(megabytes):
    resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))


def _group(group):
    """The live processes of a process group: their ids and peak address space in kB."""
    found = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry.name, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            if int(fields[2]) != group or fields[0] == b"Z":
                continue
            with open("/proc/%s/status" % entry.name, "rb") as status:
                found[int(entry.name)] = max([int(line.split()[1]) for line in status if line.startswith(b"VmPeak:")]
                                             or [0])
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
    return found


def _end_group(process):
    """Kills what is left of the process group, always (a helper may outlive soffice), and waits until it
    is gone, so that nothing holds the profile or the output when the next run starts."""
    for _ in range(200):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            break
        process.poll()
        if process.returncode is not None and not _group(process.pid):
            break
        time.sleep(0.05)
    process.wait()


def output_stem(path):
    return os.path.splitext(os.path.basename(str(path)))[0]


class LibreOffice:
    """Converts files with one private profile in the folder given; keeps the files it skipped."""

    def __init__(self, work, soffice=None, address_space_mb=ADDRESS_SPACE_MB, seconds=(START_SECONDS, FILE_SECONDS)):
        self.soffice = soffice or find_soffice()
        self.address_space_mb, self.seconds = address_space_mb, seconds
        self.profile = Path(work, "libreoffice-profile").resolve().as_uri()
        self.skipped = {}

    def convert(self, files, outdir, kind, infilter=None):
        """Converts the files into outdir with the filter kind ("csv", "fods", "txt:...") and gives the
        files of this call that were skipped, with the reason. Outputs are named by LibreOffice: the
        file's stem and the first part of kind, or the stem, a dash and the sheet with several sheets.
        infilter names the import filter and its options, as a user's choices in the import dialog."""
        files = [str(f) for f in files]
        os.makedirs(str(outdir), exist_ok=True)
        stopped, status = self._run(files, outdir, kind, infilter)
        skipped = {}
        if stopped or status != 0:
            missing = [f for f in files if not self._produced(f, outdir, kind)]
            if len(files) == 1:
                skipped = {f: stopped for f in missing if stopped}
            # Alone a file has the whole limits to itself; it is skipped only when it hits one again.
            for name in missing if len(files) > 1 else []:
                again, _ = self._run([name], outdir, kind, infilter)
                if again and not self._produced(name, outdir, kind):
                    skipped[name] = again
        for name, reason in skipped.items():
            print("skip %s: LibreOffice %s" % (os.path.basename(name), reason))
        self.skipped.update(skipped)
        return skipped

    @staticmethod
    def _outputs(name, outdir, kind):
        stem, extension = output_stem(name), "." + kind.split(":")[0]
        return [os.path.join(str(outdir), o) for o in os.listdir(str(outdir))
                if o == stem + extension or (o.startswith(stem + "-") and o.endswith(extension))]

    def _produced(self, name, outdir, kind):
        return bool(self._outputs(name, outdir, kind))

    def _drop_unfinished(self, files, outdir, kind):
        """A run killed on its way may have left the output it was writing half done: the newest one."""
        written = [(os.path.getmtime(o), f) for f in files for o in self._outputs(f, outdir, kind)]
        for path in self._outputs(max(written)[1], outdir, kind) if written else []:
            os.remove(path)

    def _run(self, files, outdir, kind, infilter=None):
        """Runs one conversion; gives why a limit stopped it (or None) and the exit status."""
        seconds = self.seconds[0] + self.seconds[1] * len(files)
        command = [self.soffice, "-env:UserInstallation=" + self.profile, "--headless", "--norestore",
                   *(["--infilter=" + infilter] if infilter else []), "--convert-to", kind, "--outdir",
                   str(outdir)] + files
        started, peak = time.monotonic(), 0
        # Not a pipe: a helper LibreOffice leaves running would hold it open.
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=functools.partial(_limit_address_space, self.address_space_mb))
        timed_out = False
        while process.poll() is None:
            peak = max([peak] + list(_group(process.pid).values()))
            if time.monotonic() - started > seconds:
                timed_out = True
                break
            try:
                process.wait(timeout=POLL_SECONDS)
            except subprocess.TimeoutExpired:
                pass
        _end_group(process)
        elapsed = time.monotonic() - started
        print("libreoffice: %d file(s) to %s in %.1f s, peak address space %d MB%s"
              % (len(files), kind.split(":")[0], elapsed, peak >> 10, ", timed out" if timed_out else ""))
        if timed_out:
            self._drop_unfinished(files, outdir, kind)
            return "did not finish within %d s" % seconds, process.returncode
        if peak >= NEAR_LIMIT * (self.address_space_mb << 10):
            return "reached the address-space limit of %d MB" % self.address_space_mb, process.returncode
        return None, process.returncode


class Tally:
    """What a test did with the files it meant to compare: each is compared, skipped by name, or left out
    by name because LibreOffice cannot read its source at all (no fault of the copy)."""

    def __init__(self, expected):
        self.expected = [str(e) for e in expected]
        self.compared = []
        self.skipped = []
        self.left_out = []

    def compare(self, name):
        self.compared.append(str(name))

    def skip(self, name):
        self.skipped.append(str(name))

    def leave_out(self, name):
        self.left_out.append(str(name))

    def finish(self):
        """Prints the counts; false when a file vanished unaccounted for or too many were skipped."""
        print("compared %d, skipped %d" % (len(self.compared), len(self.skipped))
              + (", left out %d" % len(self.left_out) if self.left_out else ""))
        if self.skipped:
            print("skipped: " + ", ".join(os.path.basename(s) for s in self.skipped))
        accounted = self.compared + self.skipped + self.left_out
        vanished = [e for e in self.expected if e not in accounted]
        for name in vanished:
            print("FAIL %s: neither compared nor skipped" % name)
        too_many = len(self.skipped) > MOST_SKIPPED * (len(self.expected) - len(self.left_out))
        if too_many:
            print("FAIL: more than a tenth of the files skipped")
        return not vanished and not too_many


class Uno:
    """One headless LibreOffice reached over UNO (a pipe), with a private profile, for what a conversion
    cannot do: loading and storing with arguments (a password) and reading a document's properties.
    Needs LibreOffice's Python bridge (python3-uno); available() says whether it is there."""

    @staticmethod
    def available():
        try:
            import uno  # noqa: F401
        except ImportError:
            return False
        return bool(shutil.which("soffice"))

    def __init__(self, work):
        import uno
        self.uno = uno
        self.profile = Path(work, "libreoffice-uno-profile").resolve()
        pipe = "quillset_uno_%d" % os.getpid()
        self.process = subprocess.Popen(
            [find_soffice(), "-env:UserInstallation=" + self.profile.as_uri(), "--headless", "--norestore",
             "--invisible", "--accept=pipe,name=%s;urp;" % pipe],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + START_SECONDS
        while True:
            try:
                self.context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.close()
                    raise RuntimeError("LibreOffice did not start")
                time.sleep(0.2)
        self.desktop = self.context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                                             self.context)

    def _arguments(self, **values):
        from com.sun.star.beans import PropertyValue
        arguments = []
        for name, value in values.items():
            argument = PropertyValue()
            argument.Name, argument.Value = name, value
            arguments.append(argument)
        return tuple(arguments)

    def load(self, path, password=None):
        """The document at path (hidden, read-only, so that no lock file is left beside it, in a shared corpus
        least of all), opened with password when given; None when it cannot load."""
        extra = {"Password": password} if password is not None else {}
        try:
            return self.desktop.loadComponentFromURL(self.uno.systemPathToFileUrl(os.path.abspath(str(path))),
                                                     "_blank", 0, self._arguments(Hidden=True, ReadOnly=True, **extra))
        except Exception:
            return None

    def store(self, document, path, filter_name, password=None):
        """Stores document to path with the export filter ("Calc MS Excel 2007 XML"); with password, an
        Office Open XML file is encrypted (LibreOffice 7.4 writes Standard encryption only), an OpenDocument
        one (filters "writer8", "calc8", "impress8") gets encrypted entries."""
        from com.sun.star.beans import NamedValue
        arguments = list(self._arguments(FilterName=filter_name, Overwrite=True))
        if password is not None and filter_name in ("writer8", "calc8", "impress8"):
            arguments += self._arguments(Password=password)
        elif password is not None:
            encryption = self.uno.Any("[]com.sun.star.beans.NamedValue",
                                      (NamedValue("OOXPassword", password), NamedValue("CryptoType", "Standard")))
            arguments += self._arguments(EncryptionData=encryption)
        self.uno.invoke(document, "storeToURL",
                        (self.uno.systemPathToFileUrl(os.path.abspath(str(path))), tuple(arguments)))

    def close(self):
        # Ended through UNO, so that soffice.bin goes too, not only the launcher.
        try:
            self.desktop.terminate()
        except Exception:
            pass
        _end_group(self.process)
        shutil.rmtree(str(self.profile), ignore_errors=True)
