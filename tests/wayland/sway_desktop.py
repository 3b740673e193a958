"""The real-compositor check: a headless sway session with the desktop
portal and its wlroots backend.

    sway_desktop.py -- COMMAND [ARGS...]

Runs, as the unprivileged user nobody (sway refuses to run as root) with a
temporary XDG_RUNTIME_DIR and HOME of its own: a private session bus,
PipeWire and WirePlumber, sway on its headless backend (one 1280 × 720
output), xdg-desktop-portal-wlr (its chooser set to take that output
without asking) and xdg-desktop-portal; then COMMAND, as nobody too, whose
output is passed on and whose exit status is returned. Exits 77 (a skip)
without root or the programs, and when the portal's backend cannot capture
here (without a DRM device it fails at Start, "unable to receive a valid
format from wlr_screencopy"): the check then says so instead of failing.
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
PROGRAMS = ("sway", "pipewire", "wireplumber", "dbus-daemon", "setpriv",
            "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr")


def main(argv):
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    if any(arg.startswith("--gtest_list_tests") for arg in command):
        return subprocess.call(command)
    if os.geteuid() != 0:
        print("sway desktop: skipped, needs root to become nobody", file=sys.stderr)
        return SKIP
    for program in PROGRAMS:
        if shutil.which(program) is None:
            print("sway desktop: skipped, needs " + program, file=sys.stderr)
            return SKIP
    nobody = pwd.getpwnam("nobody")
    root = tempfile.mkdtemp(prefix="bt-sway-")
    os.chmod(root, 0o755)
    run = os.path.join(root, "run")
    home = os.path.join(root, "home")
    config = os.path.join(home, ".config")
    os.makedirs(run, 0o700)
    os.makedirs(os.path.join(config, "xdg-desktop-portal-wlr"))
    with open(os.path.join(home, "sway.conf"), "w") as f:
        f.write("output HEADLESS-1 resolution 1280x720\n")
    with open(os.path.join(config, "xdg-desktop-portal-wlr", "config"), "w") as f:
        f.write("[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n")
    for folder, _, files in os.walk(root):
        for name in [folder] + [os.path.join(folder, f) for f in files]:
            os.chown(name, nobody.pw_uid, nobody.pw_gid)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": run,
           "HOME": home, "XDG_CONFIG_HOME": config, "XDG_CURRENT_DESKTOP": "sway",
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(run, "bus"),
           "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
           "WLR_LIBINPUT_NO_DEVICES": "1"}
    as_nobody = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                 "--clear-groups", "--pdeathsig", "KILL"]
    children = []

    def spawn(args, log):
        out = open(os.path.join(root, log), "w")
        child = subprocess.Popen(as_nobody + args, env=env, stdout=out, stderr=out,
                                 stdin=subprocess.DEVNULL)
        children.append(child)
        return child

    def wait_for(path):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not os.path.exists(path):
            time.sleep(0.05)  # polling a service coming up
        return os.path.exists(path)

    try:
        spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]], "dbus.log")
        if not wait_for(os.path.join(run, "bus")):
            raise RuntimeError("no session bus")
        spawn(["pipewire"], "pipewire.log")
        if not wait_for(os.path.join(run, "pipewire-0")):
            raise RuntimeError("no PipeWire")
        spawn(["wireplumber"], "wireplumber.log")
        spawn(["sway", "-c", os.path.join(home, "sway.conf")], "sway.log")
        if not wait_for(os.path.join(run, "wayland-1")):
            raise RuntimeError("sway did not start: " + open(os.path.join(root, "sway.log")).read())
        env["WAYLAND_DISPLAY"] = "wayland-1"
        spawn(["/usr/libexec/xdg-desktop-portal-wlr", "-l", "INFO"], "xdpw.log")
        spawn(["/usr/libexec/xdg-desktop-portal"], "xdp.log")
        result = subprocess.run(as_nobody + command, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60)
        sys.stdout.write(result.stdout)
        backend = open(os.path.join(root, "xdpw.log")).read()
        if result.returncode != 0 and "unable to receive a valid format" in backend:
            print("sway desktop: skipped, the portal's wlroots backend cannot capture here "
                  "(no DRM device)", file=sys.stderr)
            return SKIP
        return result.returncode
    except Exception as error:
        print("sway desktop: " + str(error), file=sys.stderr)
        return 1
    finally:
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
