"""Vantaro in a real window: one end-to-end pass under Xvfb.

    smoke_test.py VANTARO STAND_IN_TIDELINK ARTEFACT_DIR

Runs inside the namespace LAN (tests/lan/lan.py), whose avahi-daemon the app
browses and whose scripted responder advertises a receiver. Starts Xvfb and
`vantaro` with fresh configuration, runtime and cache folders and a stand-in
`tidelink` first on PATH; goes through the onboarding, sees the receiver
listed, picks it (the shared store gets its id and name), opens the broadcast
sheet, starts the broadcast (the stand-in takes the lock), stops it (the lock
is released), and opens the settings. A screenshot of each screen is kept in
ARTEFACT_DIR for a person to look at. Keys go to the window that should have
them (xdotool); each step waits for the app's "[vantaro] ..." trace line or
the lock file, and presses again only if nothing happened.
"""

import fcntl
import json
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

STEP_TIMEOUT = 30.0
RETRY_AFTER = 8.0
FLOCK = "@hhqqi4x"


class Failure(Exception):
    pass


class App:
    def __init__(self, vantaro, stand_in, artefacts):
        self.artefacts = artefacts
        self.root = tempfile.mkdtemp(prefix="vantaro-smoke-")
        self.env = dict(os.environ)
        for name in ("config", "runtime", "cache", "bin"):
            os.makedirs(os.path.join(self.root, name), mode=0o700)
        os.symlink(stand_in, os.path.join(self.root, "bin", "tidelink"))
        self.env.update(XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                        PATH=os.path.join(self.root, "bin") + ":" + os.environ["PATH"],
                        VANTARO_TRACE="1", LANG="en_US.UTF-8")
        self.env.pop("QT_QPA_PLATFORM", None)
        # The X keyboard library hands strndup a string that is not
        # terminated within its bound, which strict string checks report in
        # that library on every start; the rest of the checks stay on.
        options = self.env.get("ASAN_OPTIONS", "")
        self.env["ASAN_OPTIONS"] = (options + ":" if options else "") + "strict_string_checks=0"
        self.lock_path = os.path.join(self.root, "runtime", "beamtide", "tidelink.lock")
        self.store_path = os.path.join(self.root, "config", "beamtide", "group.beamtide.json")
        self.xvfb = None
        self.app = None
        self.lines = queue.Queue()
        self.seen = []
        self.shots = 0
        self.vantaro = vantaro

    # Processes -----------------------------------------------------------

    def start(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "800x800x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as stream:
            display = stream.readline().strip()
        if not display:
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        self.app = subprocess.Popen([self.vantaro], env=self.env, stdout=subprocess.PIPE,
                                    stderr=sys.stderr, text=True)
        threading.Thread(target=self.read_lines, daemon=True).start()

    def read_lines(self):
        for line in self.app.stdout:
            sys.stdout.write("vantaro: " + line)
            sys.stdout.flush()
            self.lines.put(line.rstrip("\n"))

    def stop(self):
        for process in (self.app, self.xvfb):
            if process and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # A broadcast host left over by a failed run.
        pid = self.running_pid()
        if pid:
            os.kill(pid, signal.SIGTERM)
        shutil.rmtree(self.root, ignore_errors=True)

    # Observations --------------------------------------------------------

    def trace_count(self, prefix):
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                break
        return sum(1 for line in self.seen if line.startswith("[vantaro] " + prefix))

    def trace_seen(self, prefix):
        return self.trace_count(prefix) > 0

    def running_pid(self):
        try:
            fd = os.open(self.lock_path, os.O_RDONLY)
        except FileNotFoundError:
            return None
        try:
            # Asks for the holder's record lock without taking one (struct
            # flock: type, whence, start, length, pid).
            probe = struct.pack(FLOCK, fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0)
            held = struct.unpack(FLOCK, fcntl.fcntl(fd, fcntl.F_OFD_GETLK, probe))[0]
            if held == fcntl.F_UNLCK:
                return None
            text = os.pread(fd, 32, 0).decode().strip()
            return int(text) if text.isdigit() else None
        finally:
            os.close(fd)

    def wait(self, what, condition, act=None):
        """Waits for `condition`; runs `act` first and again every RETRY_AFTER
        seconds while nothing happened (a key sent before the window had the
        focus is lost)."""
        deadline = time.monotonic() + STEP_TIMEOUT
        next_try = 0.0
        while time.monotonic() < deadline:
            if self.app.poll() is not None:
                raise Failure("vantaro ended (%s) while waiting for %s" % (self.app.returncode, what))
            if condition():
                return
            if act and time.monotonic() >= next_try:
                act()
                next_try = time.monotonic() + RETRY_AFTER
            time.sleep(0.05)
        raise Failure("timed out waiting for " + what)

    # Input and pictures -----------------------------------------------------

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)

    def window(self, title):
        # Qt ends every other window's title with the product name.
        pattern = "^%s( \u2014 Beamtide\\+)?$" % title.replace("+", "\\+")
        found = self.xdotool("search", "--onlyvisible", "--name", pattern)
        ids = found.stdout.split()
        return ids[-1] if ids else None

    def press(self, title, key):
        def act():
            window = self.window(title)
            if window:
                self.xdotool("windowfocus", window)
                self.xdotool("key", "--clearmodifiers", key)
        return act

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.artefacts, "%02d-%s.png" % (self.shots, name))
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("screenshot: " + path)


def lan_ask(command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.environ["BEAMTIDE_LAN_CONTROL"])
        with s.makefile("rw") as stream:
            stream.write(json.dumps(command) + "\n")
            stream.flush()
            answer = json.loads(stream.readline())
    if not answer.get("ok"):
        raise Failure("LAN control refused %r: %r" % (command, answer))


def run(app):
    app.start()
    app.wait("the onboarding", lambda: app.trace_seen("intro") and app.window("Welcome"))
    app.screenshot("onboarding")
    # Setup starts the scan and turns the button into Close.
    app.wait("the scan", lambda: app.trace_seen("scan started"), app.press("Welcome", "Return"))
    app.wait("the onboarding to close", lambda: not app.window("Welcome"),
             app.press("Welcome", "Return"))

    lan_ask({"op": "publish", "name": "Smoke Stick", "port": 8009,
             "txt": {"id": "smoke-1", "ve": "05", "fn": "Smoke <b>Room</b>", "md": "Stick",
                     "ca": "5", "st": "1", "rs": "Idle", "ic": "/setup/icon.png"}})
    app.wait("the receiver in the list", lambda: app.trace_seen("devices: Smoke <b>Room</b>"))
    app.screenshot("receiver-list")

    app.wait("the picker", lambda: app.trace_seen("picker: Smoke <b>Room</b>"),
             app.press("Beamtide+", "Return"))
    with open(app.store_path) as f:
        store = json.load(f)
    if store.get("deviceID") != "smoke-1" or store.get("friendlyName") != "Smoke <b>Room</b>":
        raise Failure("the shared store holds %r" % store)
    app.screenshot("picker")

    app.wait("the broadcast sheet", lambda: app.trace_seen("broadcast sheet") and app.window("Broadcast"),
             app.press("Beamtide+", "Return"))
    app.screenshot("broadcast-sheet")
    app.wait("the broadcast host to run",
             lambda: app.running_pid() is not None and app.trace_seen("sheet: Starting the broadcast"),
             app.press("Broadcast", "Return"))
    app.screenshot("broadcasting")
    # The sheet moved the focus to Stop when it saw the broadcast.
    app.wait("the broadcast host to stop",
             lambda: app.running_pid() is None and app.trace_seen("sheet: Broadcast ended"),
             app.press("Broadcast", "Return"))
    app.screenshot("stopped")
    app.wait("the sheet to close", lambda: not app.window("Broadcast"), app.press("Broadcast", "Escape"))

    app.wait("the settings", lambda: app.trace_seen("settings") and app.window("Settings"),
             app.press("Beamtide+", "ctrl+comma"))
    app.screenshot("settings")


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    vantaro, stand_in, artefacts = argv[1:]
    os.makedirs(artefacts, exist_ok=True)
    app = App(vantaro, stand_in, artefacts)
    try:
        run(app)
    except Failure as error:
        print("FAILED: %s" % error)
        try:
            app.screenshot("failure")
        except Exception:
            pass
        return 1
    finally:
        app.stop()
    print("vantaro smoke test passed; screenshots in " + artefacts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
