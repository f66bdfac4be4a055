"""quillset-cli as the scripts that check its copies with other readers drive it: a copy of SOURCE at
TARGET, then the properties set and unset on TARGET in place."""
import os
import shutil
import subprocess


def set_properties(cli, source, target, values=None, unset=()):
    """Copies source to target and runs --set NAME=VALUE for each of values and --unset NAME for each of
    unset on it; gives the exit status and standard error (a failed file's "FILE: description")."""
    if os.path.exists(target):
        os.remove(target)
    shutil.copyfile(source, target)
    options = [a for name, value in (values or {}).items() for a in ("--set", "%s=%s" % (name, value))]
    options += [a for name in unset for a in ("--unset", name)]
    result = subprocess.run([cli, "--in-place", "--quiet", *options, "--", target], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=120, check=False,
                            env={**os.environ, "LC_ALL": "C.UTF-8"})
    return result.returncode, result.stderr.decode("utf-8", "replace").strip()
