#!/usr/bin/python3
"""The stand-in cast receiver: the project's own peer for every test that
crosses the network, and the demo's receiver.

    python3 tests/receiver/receiver.py --port 0 [--host ADDR]
        [--record-log FILE] [--scenario FILE] [--fault NAME[=VALUE][,K=V...]]...
        [--control stdin]

Prints one line "listening <port>" on standard output once it accepts
connections, then serves until SIGTERM or SIGINT (or, with --control stdin,
until its standard input ends). `--list-faults` prints the faults.

Control channel (--control stdin): one JSON object a line on standard input,
each answered by one JSON line on standard output ({"ok": true, ...} or
{"ok": false, "error": "..."}):
  {"op": "status"}                       receiver status, sessions, faults
  {"op": "push-status"}                  unsolicited RECEIVER_STATUS to all
  {"op": "ping"}                         PING every connected sender
  {"op": "vanish"}                       the running application ends by itself
  {"op": "drop"}                         end every connection at once (RST)
  {"op": "refuse", "seconds": S}         close the listener for S seconds
  {"op": "fault", "name": N, "params": {...}}   switch a fault on
  {"op": "clear-fault", "name": N}       switch it off (every fault without name)
  {"op": "power-off"}                    vanish at once: listener, connections (RST),
                                         media socket and advertising all end; the
                                         control channel still answers
  {"op": "quit"}                         stop
  Extensions add their own (media-summary, media-configure: see media_plane).

Extending it: a module in EXTENSIONS below may define
`add_arguments(parser)`, `start(receiver, args)` (after the listener is up;
may return an object with `stop()`, `power_off()` and `commands()`, a dict
of control ops to functions of the command) and is otherwise independent of
the rest, e.g. DNS-SD advertising behind an `--advertise` option. A plane of
its own (media, remote display) registers its namespace handlers in
`start()` with `receiver.add_namespace(handler)`.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import control  # noqa: E402
import pki  # noqa: E402
import scenario as scenario_module  # noqa: E402
from recordlog import RecordLog  # noqa: E402
from server import Receiver  # noqa: E402
import advertise  # noqa: E402
import media_control  # noqa: E402
import media_plane  # noqa: E402
import remote_display  # noqa: E402

# Optional modules that add options and start with the receiver (see above),
# in this order: the media plane before remote display, which configures it;
# media control; advertising last, once everything answers.
EXTENSIONS = [media_plane, remote_display, media_control, advertise]


def build_parser():
    parser = argparse.ArgumentParser(description="Stand-in cast receiver")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=8009, help="port; 0 lets the system choose")
    parser.add_argument("--record-log", help="JSON-lines file of every received record")
    parser.add_argument("--scenario", help="JSON scenario file (settings and faults)")
    parser.add_argument("--fault", action="append", default=[], metavar="NAME[=VALUE][,K=V]",
                        help="switch a fault on (repeatable); see --list-faults")
    parser.add_argument("--list-faults", action="store_true", help="print the faults and exit")
    parser.add_argument("--name", help="friendly name (also the certificates' common name)")
    parser.add_argument("--anchor", type=int, choices=(1, 2),
                        help="which committed anchor issues the device chain")
    parser.add_argument("--ping-interval", type=float,
                        help="seconds between the receiver's own PINGs (0: none)")
    parser.add_argument("--control", choices=("none", "stdin"), default="none",
                        help="read control commands from standard input; stop at its end")
    for ext in EXTENSIONS:
        if hasattr(ext, "add_arguments"):
            ext.add_arguments(parser)
    return parser


class Controller:
    """Carries out the control channel's commands."""

    def __init__(self, receiver, control_ns, heartbeat_ns, stop_event, extensions=()):
        self.receiver = receiver
        self.control_ns = control_ns
        self.heartbeat_ns = heartbeat_ns
        self.stop_event = stop_event
        self.extensions = [e for e in extensions if e is not None]
        self.extra_ops = {}
        for ext in self.extensions:
            if hasattr(ext, "commands"):
                self.extra_ops.update(ext.commands())

    def handle(self, command):
        op = command.get("op")
        r = self.receiver
        if op in self.extra_ops:
            return self.extra_ops[op](command) or {}
        if op == "power-off":
            r.power_off()
            for ext in self.extensions:
                if hasattr(ext, "power_off"):
                    ext.power_off()
            return {}
        if op == "status":
            with r.lock:
                sessions = len(r.sessions)
            return {"status": self.control_ns.status(), "sessions": sessions,
                    "faults": r.scenario.active_faults(), "port": r.port}
        if op == "push-status":
            self.control_ns.push_status()
            return {}
        if op == "ping":
            r.each_session(self.heartbeat_ns.ping)
            return {}
        if op == "vanish":
            return {"vanished": self.control_ns.vanish()}
        if op == "drop":
            r.drop_all()
            return {}
        if op == "refuse":
            r.refuse(float(command.get("seconds", 1.0)))
            return {}
        if op == "fault":
            r.scenario.set_fault(command["name"], command.get("params") or {})
            return {}
        if op == "clear-fault":
            r.scenario.clear_fault(command.get("name"))
            return {}
        if op == "quit":
            self.stop_event.set()
            return {}
        raise ValueError("unknown op %r" % op)

    def serve_stdin(self):
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                command = json.loads(line)
                if not isinstance(command, dict):
                    raise ValueError("a command is a JSON object")
                reply = {"ok": True}
                reply.update(self.handle(command))
            except Exception as e:  # every command gets one answer
                reply = {"ok": False, "error": str(e)}
            print(json.dumps(reply, separators=(",", ":")), flush=True)
            if self.stop_event.is_set():
                return
        self.stop_event.set()  # standard input ended: the harness is gone


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.list_faults:
        for name, (description, params) in scenario_module.FAULTS.items():
            extra = ", ".join("%s=%s" % kv for kv in params.items())
            print("%-24s %s%s" % (name, description, " [%s]" % extra if extra else ""))
        return 0
    try:
        scenario = scenario_module.Scenario.from_sources(
            args.scenario, args.fault,
            {"friendly_name": args.name, "anchor": args.anchor,
             "ping_interval": args.ping_interval})
    except (scenario_module.ScenarioError, OSError, ValueError) as e:
        print("receiver: %s" % e, file=sys.stderr)
        return 2

    # Before anything can report "listening": a stop asked for from then on
    # is an orderly one.
    stop_event = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop_event.set())
    signal.signal(signal.SIGINT, lambda *_: stop_event.set())
    workdir = tempfile.mkdtemp(prefix="beamtide-receiver-")
    try:
        certificates = pki.ReceiverPki(anchor=scenario["anchor"],
                                       device_name=scenario["friendly_name"])
        cert_path, key_path = certificates.write_tls_files(workdir)
        log = RecordLog(args.record_log)
        receiver = Receiver(scenario, log, certificates, cert_path, key_path)
        receiver.workdir = workdir
        handlers = control.handlers(receiver)
        for handler in handlers:
            receiver.add_namespace(handler)
        try:
            port = receiver.listen(args.host, args.port)
        except OSError as e:
            print("receiver: cannot listen on %s port %d: %s" % (args.host, args.port, e),
                  file=sys.stderr)
            return 2
        refuse = scenario.fault("refuse-connections")
        if refuse:
            receiver.refuse(float(refuse["seconds"]))
        try:
            started = []
            for ext in EXTENSIONS:
                if hasattr(ext, "start"):
                    started.append(ext.start(receiver, args))
        except (ValueError, OSError) as e:
            print("receiver: %s" % e, file=sys.stderr)
            for ext in started:
                if ext is not None and hasattr(ext, "stop"):
                    ext.stop()
            receiver.stop()
            return 2
        print("listening %d" % port, flush=True)

        by_type = {type(h).__name__: h for h in handlers}
        controller = Controller(receiver, by_type["ReceiverControlNamespace"],
                                by_type["HeartbeatNamespace"], stop_event, started)
        if args.control == "stdin":
            threading.Thread(target=controller.serve_stdin, name="control", daemon=True).start()
        while not stop_event.wait(0.5):
            pass
        for ext in started:
            if ext is not None and hasattr(ext, "stop"):
                ext.stop()
        receiver.stop()
        log.close()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # Daemon threads may still sit in accept() or a read of standard input;
    # tearing the interpreter down under them can crash it, so leave without
    # the teardown once all is closed.
    os._exit(code)
