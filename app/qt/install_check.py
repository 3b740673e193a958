"""The installed programs work from the install folder alone.

    install_check.py BUILD PREFIX

Installs BUILD into PREFIX (emptied first), then checks that every installed
program finds its libraries outside the build tree, that the broadcast host
starts (--help), that the installed app (offscreen, with a PATH that holds no
broadcast host) finds the host installed beside it, and that the desktop
entry validates.
"""

import os
import shutil
import subprocess
import sys
import tempfile

build, prefix = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


shutil.rmtree(prefix, ignore_errors=True)
subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
               stdout=subprocess.DEVNULL)

for program in ("tidelink", "vantaro"):
    path = os.path.join(prefix, "bin", program)
    ldd = subprocess.run(["ldd", path], capture_output=True, text=True)
    missing = [line.strip() for line in ldd.stdout.splitlines() if "not found" in line]
    check(ldd.returncode == 0 and not missing, "installed %s misses libraries: %s" % (program, missing))

help_run = subprocess.run([os.path.join(prefix, "bin", "tidelink"), "--help"],
                          capture_output=True, text=True)
check(help_run.returncode == 0, "installed tidelink --help failed (%d): %s"
      % (help_run.returncode, help_run.stderr))

# The app, started as a desktop menu would start it: no build tree and no
# broadcast host on PATH. It says which host a Start would run.
home = tempfile.mkdtemp(prefix="install-check-")
env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "BEAMTIDE_"))}
env.update(PATH="/usr/bin:/bin", HOME=home, QT_QPA_PLATFORM="offscreen", VANTARO_TRACE="1",
           XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
           XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
# The X keyboard library reads a string past its bound in its start-up,
# which strict string checks would report in a sanitizer build.
if "ASAN_OPTIONS" in env:
    env["ASAN_OPTIONS"] += ":strict_string_checks=0"
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
app = subprocess.Popen([os.path.join(prefix, "bin", "vantaro")], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
host = None
try:
    for line in app.stdout:
        if line.startswith("[vantaro] broadcast host: "):
            host = line.split(": ", 1)[1].strip()
            break
finally:
    app.terminate()
    try:
        _, err = app.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        app.kill()
        _, err = app.communicate()
    shutil.rmtree(home, ignore_errors=True)
expected = os.path.join(os.path.realpath(prefix), "bin", "tidelink")
check(host is not None and os.path.realpath(host) == expected,
      "installed vantaro would start %r, not %s; its stderr:\n%s" % (host, expected, err))

entry = os.path.join(prefix, "share", "applications", "vantaro.desktop")
validate = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
# Hints count too: the entry is held to a clean report.
check(validate.returncode == 0 and not (validate.stdout + validate.stderr).strip(),
      "the desktop entry does not validate:\n" + validate.stdout + validate.stderr)
check(os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor", "256x256", "apps", "vantaro.png")),
      "the icon is not installed")

for failure in failures:
    print("FAIL: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
