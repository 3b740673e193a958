"""Vantaro in a real window: one end-to-end pass under Xvfb.

    smoke_test.py VANTARO TIDELINK RECEIVER_PY ARTEFACT_DIR

Runs inside the namespace LAN (tests/lan/lan.py), whose avahi-daemon the app
browses. Starts Xvfb and `vantaro` with fresh configuration, runtime and cache
folders and the real `tidelink` first on PATH (it mirrors the Xvfb screen);
stand-in receivers (tests/receiver/receiver.py) run in the receiver namespace
and advertise themselves. The pass: the onboarding; broadcasts to a receiver
whose mirroring application never starts (the app shows "Connecting"), to
one that refuses the session, and to one that is advertised but unreachable,
each shown as Tidelink describes it and stopped; then a working receiver is
picked (the shared store gets its id and name) and broadcast to ("Streaming"),
killed mid-stream (shown as lost), and Stop ends the broadcast with
Tidelink's own reason; the settings open. A screenshot of each
state is kept in ARTEFACT_DIR for a person to look at. Keys go to the window
that should have them (xdotool); each step waits for the app's
"[vantaro] ..." trace line or the lock file, and presses again only if
nothing happened.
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
    def __init__(self, vantaro, tidelink, artefacts):
        self.artefacts = artefacts
        self.root = tempfile.mkdtemp(prefix="vantaro-smoke-")
        self.env = dict(os.environ)
        for name in ("config", "runtime", "cache", "bin"):
            os.makedirs(os.path.join(self.root, name), mode=0o700)
        os.symlink(tidelink, os.path.join(self.root, "bin", "tidelink"))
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
        self.receivers = {}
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

    def start_receiver(self, script, key, name, device_id, port, faults=()):
        """A stand-in receiver in the receiver namespace, advertised; returns
        once it accepts connections."""
        scenario = os.path.join(self.root, key + ".json")
        with open(scenario, "w") as f:
            json.dump({"device_id": device_id, "friendly_name": name}, f)
        command = ["ip", "netns", "exec", os.environ["BEAMTIDE_LAN_RECEIVER_NAMESPACE"],
                   sys.executable, script, "--host", os.environ["BEAMTIDE_LAN_RECEIVER_ADDRESS"],
                   "--port", str(port), "--name", name, "--scenario", scenario, "--advertise",
                   "--media-dir", os.path.join(self.root, key + "-media")]
        for fault in faults:
            command += ["--fault", fault]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
        self.receivers[key] = process
        for line in process.stdout:
            if line.startswith("listening"):
                threading.Thread(target=lambda: process.stdout.read(), daemon=True).start()
                return
        raise Failure("receiver %s did not start (%s)" % (key, process.wait()))

    def stop_receiver(self, key, how=signal.SIGTERM):
        process = self.receivers.pop(key)
        process.send_signal(how)
        process.wait(timeout=20)

    def stop(self):
        for key in list(self.receivers):
            try:
                self.stop_receiver(key, signal.SIGKILL)
            except Exception:
                pass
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

    def zombies(self):
        """The app's children that ended and were not collected."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] == "Z" and int(fields[1]) == self.app.pid:
                found.append(int(entry))
        return found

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
        # Each window is titled with its own title alone.
        pattern = "^%s$" % title.replace("+", "\\+")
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


def broadcast_round(app, name, state, shot):
    """Picks `name` (the only receiver listed), starts a broadcast to it,
    waits for the app to show `state`, takes a screenshot and stops it."""
    pickers = app.trace_count("picker: " + name)
    app.wait("the picker", lambda: app.trace_count("picker: " + name) > pickers,
             app.press("Beamtide+", "Return"))
    sheets = app.trace_count("broadcast sheet")
    app.wait("the broadcast sheet",
             lambda: app.trace_count("broadcast sheet") > sheets and app.window("Broadcast"),
             app.press("Beamtide+", "Return"))
    if shot == "connecting":
        app.screenshot("broadcast-sheet")
    seen = app.trace_count("broadcast: " + state)
    start = app.press("Broadcast", "Return")

    def start_once():
        # Again only while nothing runs: with a broadcast, Return is Stop.
        if app.running_pid() is None:
            start()
    app.wait("the app to show " + state,
             lambda: app.running_pid() is not None and app.trace_count("broadcast: " + state) > seen,
             start_once)
    app.screenshot(shot)
    # The sheet moved the focus to Stop when it saw the broadcast.
    ended = app.trace_count("broadcast: Broadcast ended: ")
    app.wait("the broadcast to end",
             lambda: app.running_pid() is None and app.trace_count("broadcast: Broadcast ended: ") > ended,
             app.press("Broadcast", "Return"))
    # The host that ended, with its final state, was collected: no zombie.
    app.wait("the ended host to be collected", lambda: not app.zombies())
    app.wait("the sheet to close", lambda: not app.window("Broadcast"), app.press("Broadcast", "Escape"))


def run(app, receiver_script):
    app.start()
    app.wait("the onboarding", lambda: app.trace_seen("intro") and app.window("Welcome"))
    app.screenshot("onboarding")
    # Setup starts the scan and turns the button into Close.
    app.wait("the scan", lambda: app.trace_seen("scan started"), app.press("Welcome", "Return"))
    app.wait("the onboarding to close", lambda: not app.window("Welcome"),
             app.press("Welcome", "Return"))

    # Each receiver below is the only one listed while it is used; when it
    # leaves (with a goodbye), the window goes back from its picker to the
    # not-found view.
    def gone(count):
        app.wait("the receiver to go", lambda: app.trace_count("not found") >= count)

    # One that accepts the connection but never starts the mirroring
    # application: the broadcast stays at connecting.
    app.start_receiver(receiver_script, "stuck", "Stuck Stick", "smoke-stuck", 8009,
                       ["launch-silent"])
    app.wait("the receiver in the list", lambda: app.trace_seen("devices: Stuck Stick"))
    app.screenshot("receiver-list")
    broadcast_round(app, "Stuck Stick", "Connecting to Stuck Stick", "connecting")
    app.stop_receiver("stuck")
    gone(1)

    # One that refuses the mirroring session's offer.
    app.start_receiver(receiver_script, "refusing", "Refusing Stick", "smoke-refusing", 8011,
                       ["answer,mode=reject"])
    app.wait("the receiver in the list", lambda: app.trace_seen("devices: Refusing Stick"))
    broadcast_round(app, "Refusing Stick",
                    "Not streaming to Refusing Stick: the receiver refused the session. "
                    "Stop the broadcast, or stop it and start it again.", "refused")
    app.stop_receiver("refusing")
    gone(2)

    # One that is advertised but cannot be reached (the kit tries again for
    # its reconnection time, 15 s, before it gives up).
    lan_ask({"op": "publish", "name": "Gone Stick", "port": 8012,
             "txt": {"id": "smoke-gone", "ve": "05", "fn": "Gone Stick", "md": "Stick",
                     "ca": "5", "st": "0", "rs": "Stick", "ic": "/setup/icon.png"}})
    app.wait("the receiver in the list", lambda: app.trace_seen("devices: Gone Stick"))
    broadcast_round(app, "Gone Stick", "Not streaming to Gone Stick: the connection failed. "
                    "Stop the broadcast, or stop it and start it again.", "unreachable")
    lan_ask({"op": "goodbye", "name": "Gone Stick"})
    gone(3)

    # Without the DNS-SD daemon the search hint says so, and comes back with
    # the daemon.
    lan_ask({"op": "stop-avahi"})
    app.wait("the missing daemon explained", lambda: app.trace_seen("search: Cannot search"))
    app.screenshot("no-dns-sd-daemon")
    searching = app.trace_count("search: Searching")
    lan_ask({"op": "start-avahi"})
    app.wait("the search hint", lambda: app.trace_count("search: Searching") > searching)

    # A working one: streaming, then lost mid-stream.
    app.start_receiver(receiver_script, "room", "Smoke <b>Room</b>", "smoke-1", 8010)
    app.wait("the receiver in the list", lambda: app.trace_seen("devices: Smoke <b>Room</b>"))
    app.wait("the picker", lambda: app.trace_seen("picker: Smoke <b>Room</b>"),
             app.press("Beamtide+", "Return"))
    with open(app.store_path) as f:
        store = json.load(f)
    if store.get("deviceID") != "smoke-1" or store.get("friendlyName") != "Smoke <b>Room</b>":
        raise Failure("the shared store holds %r" % store)
    app.screenshot("picker")
    ended_before = app.trace_count("broadcast: Broadcast ended")
    sheets = app.trace_count("broadcast sheet")
    app.wait("the broadcast sheet",
             lambda: app.trace_count("broadcast sheet") > sheets and app.window("Broadcast"),
             app.press("Beamtide+", "Return"))
    app.wait("the broadcast to stream",
             lambda: app.trace_seen("broadcast: Streaming to Smoke <b>Room</b>"),
             app.press("Broadcast", "Return"))
    app.screenshot("streaming")

    app.stop_receiver("room", signal.SIGKILL)
    app.wait("the receiver to be lost",
             lambda: app.trace_seen("broadcast: Waiting for Smoke <b>Room</b>: the receiver was lost"))
    app.screenshot("receiver-lost")
    app.wait("the broadcast to end",
             lambda: app.running_pid() is None
             and app.trace_count("broadcast: Broadcast ended: ") > ended_before,
             app.press("Broadcast", "Return"))
    app.screenshot("ended")
    app.wait("the sheet to close", lambda: not app.window("Broadcast"), app.press("Broadcast", "Escape"))

    app.wait("the settings", lambda: app.trace_seen("settings") and app.window("Settings"),
             app.press("Beamtide+", "ctrl+comma"))
    app.screenshot("settings")

    # Ctrl+Q quits from a window that blocks the main one too (with no
    # broadcast running, at once).
    quit_key = app.press("Settings", "ctrl+q")
    deadline = time.monotonic() + STEP_TIMEOUT
    while app.app.poll() is None:
        if time.monotonic() > deadline:
            raise Failure("Ctrl+Q in the settings did not quit")
        quit_key()
        try:
            app.app.wait(timeout=RETRY_AFTER)
        except subprocess.TimeoutExpired:
            pass
    # How it ended is not this step's question (a leak check at exit may
    # abort a sanitizer build); that Ctrl+Q ended it through its own quit is.
    deadline = time.monotonic() + STEP_TIMEOUT
    while not app.trace_seen("quit"):
        if time.monotonic() > deadline:
            raise Failure("vantaro ended (%s) without quitting" % app.app.returncode)
        time.sleep(0.05)  # the reader thread passes on its last lines


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    vantaro, tidelink, receiver_script, artefacts = argv[1:]
    os.makedirs(artefacts, exist_ok=True)
    for old in os.listdir(artefacts):
        if old.endswith(".png"):
            os.remove(os.path.join(artefacts, old))
    app = App(vantaro, tidelink, artefacts)
    try:
        run(app, receiver_script)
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
