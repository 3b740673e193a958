"""A two-host LAN of network namespaces for the discovery tests.

    lan.py -- COMMAND [ARGS...]

Builds a sender namespace and a receiver namespace joined by a veth pair with
multicast routes. The sender side gets a private dbus-daemon (its own config
and socket) and an avahi-daemon limited to its end of the veth, running
without chroot and without dropping privileges in a private mount namespace
(so its pid file clashes with no other daemon). The receiver side gets the
scripted mDNS responder (responder.py). COMMAND runs inside the sender
namespace with:

  DBUS_SYSTEM_BUS_ADDRESS         the private bus, where the daemon is
  BEAMTIDE_LAN_CONTROL            unix socket taking one JSON command a line
  BEAMTIDE_LAN_RECEIVER_ADDRESS   the receiver side's IPv4 address
  BEAMTIDE_LAN_RECEIVER_NAMESPACE the receiver side's namespace, for a test
                                  that runs a peer there with
                                  `ip netns exec NAME ...`
  BEAMTIDE_LAN_SENDER_INTERFACE   the sender's veth interface

Control commands are the responder's (publish, update, goodbye, vanish) plus
{"op": "restart-avahi"}, {"op": "stop-avahi"}, {"op": "start-avahi"}; each is
answered by one JSON line. Names carry a random tag, so parallel runs do not
clash, and everything is torn down on exit, also when COMMAND fails or the
harness is interrupted. Needs root. Without it (or without the tools) the
command is not run and the harness exits with 77, which CTest counts as a
skip. A command line holding --gtest_list_tests runs directly, with no LAN.
"""

import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SENDER_ADDRESS = "10.77.0.1"
RECEIVER_ADDRESS = "10.77.0.2"
HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
STARTUP_TIMEOUT = 20.0

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name={host}
use-ipv4=yes
use-ipv6=no
allow-interfaces={interface}
enable-dbus=yes
ratelimit-interval-usec=0
ratelimit-burst=0

[wide-area]
enable-wide-area=no

[publish]
disable-publishing=yes
publish-addresses=no
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no

[rlimits]
"""


def run(*args, check=True):
    return subprocess.run(list(args), check=check, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)


class Lan:
    def __init__(self):
        tag = secrets.token_hex(3)
        self.sender_ns = "bt-lan-s-" + tag
        self.receiver_ns = "bt-lan-r-" + tag
        self.sender_if = "vs" + tag
        self.receiver_if = "vr" + tag
        self.tag = tag
        self.dir = tempfile.mkdtemp(prefix="bt-lan-")
        # Traversable, not readable: a program the test runs as another user
        # (a desktop's) reaches the private system bus inside.
        os.chmod(self.dir, 0o711)
        self.bus_socket = os.path.join(self.dir, "system_bus")
        self.control_path = os.path.join(self.dir, "control")
        self.namespaces = []
        self.dbus = None
        self.avahi = None
        self.responder = None
        self.responder_lock = threading.Lock()
        self.avahi_lock = threading.Lock()
        self.control = None
        self.stopping = False

    # Network -----------------------------------------------------------

    def build_network(self):
        for ns in (self.sender_ns, self.receiver_ns):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
        run("ip", "link", "add", self.sender_if, "netns", self.sender_ns, "type", "veth",
            "peer", "name", self.receiver_if, "netns", self.receiver_ns)
        for ns, interface, address in ((self.sender_ns, self.sender_if, SENDER_ADDRESS),
                                       (self.receiver_ns, self.receiver_if, RECEIVER_ADDRESS)):
            run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "-n", ns, "addr", "add", address + "/24", "dev", interface)
            run("ip", "-n", ns, "link", "set", interface, "multicast", "on", "up")
            run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", interface)

    # Daemons -----------------------------------------------------------

    def start_dbus(self):
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(DBUS_CONFIG.format(socket=self.bus_socket))
        self.dbus = subprocess.Popen(
            ["ip", "netns", "exec", self.sender_ns, "dbus-daemon", "--config-file=" + config,
             "--nofork", "--nopidfile", "--print-address"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.dbus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.bus_address = "unix:path=" + self.bus_socket

    def start_avahi(self):
        config = os.path.join(self.dir, "avahi.conf")
        with open(config, "w") as f:
            f.write(AVAHI_CONFIG.format(host="bt-sender-" + self.tag, interface=self.sender_if))
        os.makedirs("/run/avahi-daemon", exist_ok=True)
        log = open(os.path.join(self.dir, "avahi.log"), "a")
        script = ("mount -t tmpfs none /run/avahi-daemon && exec avahi-daemon -f \"$0\" "
                  "--no-drop-root --no-chroot --no-rlimits --no-proc-title")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus_address)
        self.avahi = subprocess.Popen(
            ["ip", "netns", "exec", self.sender_ns, "unshare", "-m", "--propagation", "private",
             "sh", "-c", script, config],
            stdout=log, stderr=subprocess.PIPE, text=True, env=env)
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while time.monotonic() < deadline:
            line = self.avahi.stderr.readline()
            if not line:
                raise RuntimeError("avahi-daemon exited: see " + log.name)
            log.write(line)
            log.flush()
            if "Server startup complete" in line:
                threading.Thread(target=self.drain, args=(self.avahi.stderr, log),
                                 daemon=True).start()
                return
        raise RuntimeError("avahi-daemon did not come up")

    @staticmethod
    def drain(stream, log):
        for line in stream:
            log.write(line)
            log.flush()

    def stop_avahi(self):
        if self.avahi is not None:
            stop_process(self.avahi)
            self.avahi = None

    def start_responder(self):
        self.responder = subprocess.Popen(
            ["ip", "netns", "exec", self.receiver_ns, sys.executable,
             os.path.join(HERE, "responder.py"), RECEIVER_ADDRESS, "bt-receiver-" + self.tag],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
        ready = self.responder.stdout.readline()
        if not ready or not json.loads(ready).get("ok"):
            raise RuntimeError("responder did not start")

    def ask_responder(self, command):
        with self.responder_lock:
            self.responder.stdin.write(json.dumps(command) + "\n")
            self.responder.stdin.flush()
            answer = self.responder.stdout.readline()
        return json.loads(answer) if answer else {"ok": False, "error": "responder gone"}

    # Control socket ----------------------------------------------------

    def handle(self, command):
        op = command.get("op")
        try:
            with self.avahi_lock:
                if op == "restart-avahi":
                    self.stop_avahi()
                    self.start_avahi()
                    return {"ok": True}
                if op == "stop-avahi":
                    self.stop_avahi()
                    return {"ok": True}
                if op == "start-avahi":
                    if self.avahi is None:
                        self.start_avahi()
                    return {"ok": True}
        except Exception as error:
            return {"ok": False, "error": repr(error)}
        return self.ask_responder(command)

    def serve(self):
        while not self.stopping:
            try:
                connection, _ = self.control.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_one, args=(connection,), daemon=True).start()

    def serve_one(self, connection):
        with connection, connection.makefile("rw") as stream:
            for line in stream:
                try:
                    answer = self.handle(json.loads(line))
                except ValueError as error:
                    answer = {"ok": False, "error": repr(error)}
                stream.write(json.dumps(answer) + "\n")
                stream.flush()

    def start_control(self):
        self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control.bind(self.control_path)
        self.control.listen(8)
        threading.Thread(target=self.serve, daemon=True).start()

    # Whole life --------------------------------------------------------

    def up(self):
        self.build_network()
        self.start_dbus()
        self.start_avahi()
        self.start_responder()
        self.start_control()

    def environment(self):
        return dict(os.environ,
                    DBUS_SYSTEM_BUS_ADDRESS=self.bus_address,
                    BEAMTIDE_LAN_CONTROL=self.control_path,
                    BEAMTIDE_LAN_RECEIVER_ADDRESS=RECEIVER_ADDRESS,
                    BEAMTIDE_LAN_RECEIVER_NAMESPACE=self.receiver_ns,
                    BEAMTIDE_LAN_SENDER_INTERFACE=self.sender_if)

    def down(self):
        self.stopping = True
        if self.control is not None:
            self.control.close()
        if self.responder is not None:
            try:
                self.responder.stdin.write(json.dumps({"op": "quit"}) + "\n")
                self.responder.stdin.flush()
            except OSError:
                pass
            stop_process(self.responder, grace=5.0)
        self.stop_avahi()
        if self.dbus is not None:
            stop_process(self.dbus)
        for ns in self.namespaces:
            run("ip", "netns", "del", ns, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def stop_process(process, grace=3.0):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def usable():
    if os.geteuid() != 0:
        return "needs root"
    for tool in ("ip", "dbus-daemon", "avahi-daemon", "unshare"):
        if shutil.which(tool) is None:
            return "needs " + tool
    return None


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]
    if any(arg.startswith("--gtest_list_tests") for arg in command):
        return subprocess.call(command)
    reason = usable()
    if reason is not None:
        print("lan: skipped, " + reason, file=sys.stderr)
        return SKIP

    def interrupted(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    lan = Lan()
    try:
        lan.up()
        test = subprocess.Popen(["ip", "netns", "exec", lan.sender_ns] + command,
                                env=lan.environment())
        try:
            return test.wait()
        finally:
            stop_process(test)
    except Exception as error:
        print("lan: " + repr(error), file=sys.stderr)
        log = os.path.join(lan.dir, "avahi.log")
        if os.path.exists(log):
            sys.stderr.write(open(log).read())
        return 1
    finally:
        lan.down()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
