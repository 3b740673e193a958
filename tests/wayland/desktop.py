"""A stand-in Wayland desktop's services for one test.

    desktop.py --producer PATH [--no-pipewire] [--no-portal]

Starts, in a temporary folder of its own (XDG_RUNTIME_DIR, HOME and the XDG
folders inside it): a private D-Bus session bus, PipeWire with WirePlumber
and PipeWire's PulseAudio server (a null sink "beamtide" as the default
output, so what is played there can be captured from its monitor), and the
stand-in screen-sharing portal (portal.py, which runs PATH as the
compositor's screen stream). --no-pipewire and --no-portal leave those out,
for the tests of a desktop that lacks them.

SIGUSR1 stops PipeWire's PulseAudio server (a sound server that goes away
under its clients); SIGUSR2 kills PipeWire itself (it dies under the
screen's stream), through the portal, which tells of it in the order its
script asks for (portal.py's closed_first).

Once everything answers it prints one JSON line: the environment a client
needs (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PULSE_SERVER,
BEAMTIDE_PORTAL_SCRIPT, BEAMTIDE_PORTAL_LOG) and the session bus's pid
(BEAMTIDE_BUS_PID, for a test that makes the bus go away), or
{"error": ...}. Everything
is stopped and removed when its standard input closes or on SIGTERM. Each
child gets SIGKILL should this process die first.
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STARTUP_TIMEOUT = 20.0
PR_SET_PDEATHSIG = 1

# A session bus that starts no service by itself: only what the test runs
# answers on it (an installed portal is never activated behind its back).
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Desktop:
    def __init__(self, producer, pipewire, portal):
        self.producer = producer
        self.with_pipewire = pipewire
        self.with_portal = portal
        self.dir = tempfile.mkdtemp(prefix="bt-desktop-")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        self.env = dict(os.environ,
                        XDG_RUNTIME_DIR=self.run_dir,
                        HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_STATE_HOME=os.path.join(home, ".state"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        PULSE_SERVER="unix:" + os.path.join(self.run_dir, "pulse", "native"),
                        BEAMTIDE_PORTAL_SCRIPT=os.path.join(self.dir, "portal-script.json"),
                        BEAMTIDE_PORTAL_LOG=os.path.join(self.dir, "portal-log.jsonl"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE"):
            self.env.pop(name, None)
        self.children = []
        self.pulse = None
        self.pipewire = None
        self.portal = None

    def spawn(self, args, **kwargs):
        log = open(os.path.join(self.dir, os.path.basename(args[0]) + ".log"), "a")
        child = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=kwargs.pop("stdout", log), stderr=log,
                                 preexec_fn=die_with_parent, text=True, **kwargs)
        self.children.append(child)
        return child

    def wait_for(self, what, check):
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while time.monotonic() < deadline:
            if check():
                return
            for child in self.children:
                if child.poll() is not None:
                    raise RuntimeError("%s exited while starting" % child.args[0])
            time.sleep(0.05)  # polling a service coming up
        raise RuntimeError(what + " did not come up")

    def quiet(self, *args):
        return subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=10)

    def up(self):
        bus = os.path.join(self.run_dir, "bus")
        config = os.path.join(self.dir, "session-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=bus))
        daemon = self.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                             "--print-address"], stdout=subprocess.PIPE)
        if not daemon.stdout.readline().strip():
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        self.env["BEAMTIDE_BUS_PID"] = str(daemon.pid)
        if self.with_pipewire:
            self.pipewire = self.spawn(["pipewire"])
            self.env["BEAMTIDE_PIPEWIRE_PID"] = str(self.pipewire.pid)
            self.wait_for("PipeWire", lambda: os.path.exists(
                os.path.join(self.run_dir, "pipewire-0")))
            self.spawn(["wireplumber"])
            self.pulse = self.spawn(["pipewire-pulse"])
            self.wait_for("PipeWire's PulseAudio server", lambda: self.quiet(
                "pactl", "info").returncode == 0)
            self.quiet("pactl", "load-module", "module-null-sink", "sink_name=beamtide",
                       "rate=48000", "channels=2")
            self.wait_for("the default output", lambda: self.quiet(
                "pactl", "get-default-sink").stdout.strip() == "beamtide")
        if self.with_portal:
            self.portal = self.spawn([sys.executable, os.path.join(HERE, "portal.py"),
                                      self.producer], stdout=subprocess.PIPE)
            if self.portal.stdout.readline().strip() != "ready":
                raise RuntimeError("the portal did not start: see " +
                                   os.path.join(self.dir, "python3.log"))

    def kill_pipewire(self):
        if self.portal is not None:
            self.portal.send_signal(signal.SIGUSR2)
        elif self.pipewire is not None:
            self.pipewire.kill()

    def client_environment(self):
        keys = ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PULSE_SERVER",
                "BEAMTIDE_PORTAL_SCRIPT", "BEAMTIDE_PORTAL_LOG", "BEAMTIDE_BUS_PID")
        return {k: self.env[k] for k in keys}

    def down(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        if os.environ.get("BEAMTIDE_KEEP_DESKTOP"):
            print("desktop: kept " + self.dir, file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def main(argv):
    producer = None
    if "--producer" in argv:
        producer = argv[argv.index("--producer") + 1]
    desktop = Desktop(producer, "--no-pipewire" not in argv, "--no-portal" not in argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGUSR1, lambda *_: desktop.pulse and desktop.pulse.terminate())
    signal.signal(signal.SIGUSR2, lambda *_: desktop.kill_pipewire())
    try:
        try:
            desktop.up()
        except Exception as error:  # one line for the test, then clean up
            print(json.dumps({"error": str(error)}), flush=True)
            return 1
        print(json.dumps(desktop.client_environment()), flush=True)
        sys.stdin.read()  # until the test closes it
        return 0
    finally:
        desktop.down()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
