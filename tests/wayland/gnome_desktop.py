"""The real-compositor check: a headless GNOME session with the desktop
portal and its GNOME backend.

    gnome_desktop.py -- COMMAND [ARGS...]
    gnome_desktop.py --serve [--copy PROGRAM]...

Runs, as the unprivileged user nobody with a temporary XDG_RUNTIME_DIR
(0700), HOME and XDG folders of its own: a session bus with Debian's
default session configuration (it activates the permission store),
PipeWire, WirePlumber and PipeWire's PulseAudio server, mutter headless
with one 1280 x 720 virtual monitor, a full-screen terminal that draws a
known picture (its top half red, its bottom half blue, a clock between them
so the screen changes: GNOME sends frames only on change), and the desktop
portal with its GNOME backend; then COMMAND, as nobody too, whose output is
passed on and whose exit status is returned. With --serve it runs no
command: it prints one JSON line once the desktop is up ({"env": the
environment a client of the session needs, "uid", "gid": nobody's,
"programs": {PROGRAM: its copy}, "pids": {"mutter", "pipewire",
"xdg-desktop-portal", "xdg-desktop-portal-gnome": each one's pid, for a test
that makes the desktop go away}}, or {"error": ...}) and keeps the session
until its standard input closes.

No picker can be clicked here, so the permission store is seeded first, as
a person's earlier "Share" would have left it: a fresh restore token for the
virtual monitor. The token is in the client environment as
BEAMTIDE_RESTORE_TOKEN.

Everything runs in the session's home folder, never in the caller's (a
build tree that user may not enter). COMMAND's program (each --copy
PROGRAM) and the shared libraries of the folders it finds its own in (its
run path outside the system's folders: the build tree's, also those opened
at run time) are copied into the session's folder first (0755), so that
user can run them wherever the build tree lives (a clone in a home folder
only its owner may enter).

Exits 77 (a skip) without root or the programs.
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
PROGRAMS = ("mutter", "pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "setpriv",
            "foot", "dbus-update-activation-environment", "gdbus",
            "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome")
STARTUP_TIMEOUT = 30.0
# The virtual monitor's match string in GNOME's screen-cast permissions.
MONITOR = "MetaVendor:MetaVirtualMonitor:0x00"
# What the terminal shows: red rows, a clock, blue rows (ANSI backgrounds).
PICTURE = r"""
printf '\033[?25l'
while :; do
  set -- $(stty size); rows=$1
  half=$((rows / 2))
  printf '\033[H'
  i=1; while [ $i -lt $half ]; do printf '\033[41m\033[K\n'; i=$((i+1)); done
  printf '\033[0m\033[K%s\n' "$(date +%T.%N)"
  i=$((half+1)); while [ $i -lt $rows ]; do printf '\033[44m\033[K\n'; i=$((i+1)); done
  printf '\033[44m\033[K'
  sleep 0.1
done
"""


def copy_readable(program, into):
    """Copies `program` into `into`/bin, and every shared library in the
    folders of its run path that lie outside the system's own into
    `into`/lib; returns the copy's path."""
    bin_dir = os.path.join(into, "bin")
    lib_dir = os.path.join(into, "lib")
    os.makedirs(bin_dir, exist_ok=True)
    os.makedirs(lib_dir, exist_ok=True)
    copy = os.path.join(bin_dir, os.path.basename(program))
    shutil.copy2(program, copy)
    dynamic = subprocess.run(["readelf", "-d", program], stdout=subprocess.PIPE,
                             text=True).stdout
    for line in dynamic.splitlines():
        if "RUNPATH" not in line and "RPATH" not in line:
            continue
        paths = line[line.index("[") + 1:line.rindex("]")].split(":")
        for folder in paths:
            if not folder.startswith("/") or folder.startswith(("/usr/", "/lib")):
                continue
            for name in os.listdir(folder):
                if ".so" in name and os.path.isfile(os.path.join(folder, name)):
                    shutil.copy2(os.path.join(folder, name), os.path.join(lib_dir, name))
    return copy


def main(argv):
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    serve = "--serve" in argv
    to_copy = [argv[i + 1] for i, a in enumerate(argv) if a == "--copy" and i + 1 < len(argv)]
    if any(arg.startswith("--gtest_list_tests") for arg in command):
        return subprocess.call(command)
    if os.geteuid() != 0:
        print("GNOME desktop: skipped, needs root to become nobody", file=sys.stderr)
        if serve:
            print(json.dumps({"error": "needs root to become nobody"}), flush=True)
        return SKIP
    for program in PROGRAMS:
        if shutil.which(program) is None:
            print("GNOME desktop: skipped, needs " + program, file=sys.stderr)
            if serve:
                print(json.dumps({"error": "needs " + program}), flush=True)
            return SKIP
    nobody = pwd.getpwnam("nobody")
    root = tempfile.mkdtemp(prefix="bt-gnome-")
    os.chmod(root, 0o755)
    run = os.path.join(root, "run")
    home = os.path.join(root, "home")
    os.makedirs(run, 0o700)
    for d in (".config", ".cache", ".local/share", ".local/state"):
        os.makedirs(os.path.join(home, d))
    copies = {}
    for program in to_copy + command[:1]:
        copies[program] = copy_readable(program, root)
    if command:
        command = [copies[command[0]]] + command[1:]
    lib_dir = os.path.join(root, "lib")
    picture = os.path.join(root, "picture.sh")
    with open(picture, "w") as f:
        f.write(PICTURE)
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755 if folder != run else 0o700)
        for name in [folder] + [os.path.join(folder, f) for f in files]:
            os.chown(name, nobody.pw_uid, nobody.pw_gid)
        for f in files:
            os.chmod(os.path.join(folder, f), 0o755)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": run,
           "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"),
           "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
           "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
           "XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland",
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(run, "bus"),
           "LANG": "C.UTF-8"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "DBUS_SYSTEM_BUS_ADDRESS"):
        if key in os.environ:
            env[key] = os.environ[key]
    as_nobody = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                 "--init-groups", "--pdeathsig", "KILL"]
    children = []

    pids = {}

    def spawn(args, log):
        out = open(os.path.join(root, log), "w")
        child = subprocess.Popen(as_nobody + args, env=env, stdout=out, stderr=out,
                                 stdin=subprocess.DEVNULL, cwd=home)
        children.append(child)
        # setpriv becomes the program: the child's pid is the program's.
        pids[os.path.basename(args[0])] = child.pid
        return child

    def run_quietly(args):
        return subprocess.run(as_nobody + args, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=20, cwd=home)

    def wait_for(what, check):
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.05)  # polling a service coming up
        raise RuntimeError(what + " did not come up")

    def gdbus_call(*args):
        result = run_quietly(["gdbus", "call", "--session"] + list(args))
        if result.returncode != 0:
            raise RuntimeError("gdbus: " + result.stdout.strip())
        return result.stdout

    try:
        spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]], "dbus.log")
        wait_for("the session bus", lambda: os.path.exists(os.path.join(run, "bus")))
        spawn(["pipewire"], "pipewire.log")
        wait_for("PipeWire", lambda: os.path.exists(os.path.join(run, "pipewire-0")))
        spawn(["wireplumber"], "wireplumber.log")
        spawn(["pipewire-pulse"], "pipewire-pulse.log")
        spawn(["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x720"],
              "mutter.log")
        wait_for("mutter", lambda: os.path.exists(os.path.join(run, "wayland-0")))
        env["WAYLAND_DISPLAY"] = "wayland-0"
        run_quietly(["dbus-update-activation-environment", "WAYLAND_DISPLAY",
                     "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "HOME",
                     "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"])
        spawn(["foot", "--fullscreen", "sh", picture], "foot.log")
        spawn(["/usr/libexec/xdg-desktop-portal-gnome"], "xdp-gnome.log")
        spawn(["/usr/libexec/xdg-desktop-portal"], "xdp.log")
        wait_for("the desktop portal", lambda: "uint32" in run_quietly(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
             "--object-path", "/org/freedesktop/portal/desktop", "--method",
             "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.ScreenCast",
             "AvailableSourceTypes"]).stdout)

        # A person's earlier "Share" of the virtual monitor, kept until
        # revoked: what the picker would have left in the permission store.
        token = open("/proc/sys/kernel/random/uuid").read().strip()
        store = ["--dest", "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                 "/org/freedesktop/impl/portal/PermissionStore", "--method"]
        gdbus_call(*store, "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                   "screencast", "true", token, "", "['yes']")
        gdbus_call(*store, "org.freedesktop.impl.portal.PermissionStore.SetValue",
                   "screencast", "true", token,
                   "<('GNOME', uint32 1, <(int64 0, int64 0, [(uint32 0, uint32 1, <'%s'>)])>)>"
                   % MONITOR)
        env["BEAMTIDE_RESTORE_TOKEN"] = token
        env["LD_LIBRARY_PATH"] = lib_dir
        if serve:
            print(json.dumps({"env": env, "uid": nobody.pw_uid, "gid": nobody.pw_gid,
                              "programs": copies, "pids": pids}), flush=True)
            sys.stdin.read()  # until the test closes it
            return 0
        result = subprocess.run(as_nobody + command, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=240, cwd=home)
        sys.stdout.write(result.stdout)
        return result.returncode
    except Exception as error:
        print("GNOME desktop: " + str(error), file=sys.stderr)
        if serve:
            print(json.dumps({"error": str(error)}), flush=True)
        for log in sorted(os.listdir(root)):
            if log.endswith(".log"):
                print("--- " + log + "\n" + open(os.path.join(root, log)).read()[-2000:],
                      file=sys.stderr)
        return 1
    finally:
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        if os.environ.get("BEAMTIDE_KEEP_DESKTOP"):
            print("GNOME desktop: kept " + root, file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
