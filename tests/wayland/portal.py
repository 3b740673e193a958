"""A stand-in for a desktop's screen-sharing portal, for the tests.

    portal.py PRODUCER

Owns org.freedesktop.portal.Desktop on the session bus and answers the
ScreenCast calls as a desktop does: CreateSession, SelectSources and Start
through Request objects whose Response signal carries the answer, and
OpenPipeWireRemote with a connection to the PipeWire of $XDG_RUNTIME_DIR.
Start runs PRODUCER (tests/wayland's screen producer) and names its node.

It behaves as the real portal with its GNOME backend was measured to
(xdg-desktop-portal 1.16, GNOME 43): restore tokens are dashed UUIDs, and
SelectSources refuses any other with
org.freedesktop.portal.Error.InvalidArgument ("Restore token is not a valid
UUID string"); a token is deleted when SelectSources looks it up and stored
again only when Start succeeds (so a well-formed token it does not know, or
no longer knows, silently shows the picker); a restore hands back the same
token; a cancelled picker answers 1 and then closes the session
(Session.Closed); when the producer ends (the compositor quits) or PipeWire
dies under a running stream, the node goes away and Session.Closed follows
about 30 ms later (measured 21-37 ms, in 3 of 4 runs; in the 4th none
came); a session closed while its picker is open crashes the backend, and
the restarted backend answers the next CreateSession with 2, once; the
properties are AvailableSourceTypes 3 and AvailableCursorModes 7. Which a
client hears first, Session.Closed or its stream's end, is a race on the
real desktop: the script offers both orders.

What it does is read, at each call, from the JSON file $BEAMTIDE_PORTAL_SCRIPT
(absent: the defaults):
  answer        "grant" (default), "cancel" or "never": what the person does
                with the picker; "vanish": the portal leaves the bus while
                its picker is open (the desktop's portal crashed)
  producer      arguments for PRODUCER
  cursor_modes  AvailableCursorModes (default 7: hidden, embedded, metadata)
  version       the interface's version (default 4)
  create_session  the code every CreateSession answers (default 0; 2: the
                backend fails)
  select_sources  "error": every SelectSources is answered with
                org.freedesktop.portal.Error.Failed
  start         "fail": Start answers 2 without sharing (the backend could
                not start the stream)
  stop_sharing_after  seconds after Start: the desktop ends the sharing by
                itself (its own stop button), Session.Closed first and its
                stream 0.2 s later
  closed_after_stream  seconds from the stream's end (the producer ended:
                the compositor quit, or PipeWire died) to Session.Closed
                (default 0.03; null: no Session.Closed)
  closed_first  when PipeWire is killed (SIGUSR2) under a running stream:
                the desktop closes the session before PipeWire's end
                reaches its clients (PipeWire is frozen, Session.Closed
                sent, and PipeWire killed 0.5 s later), as when PipeWire is
                slow to close its connections as it dies; without it the
                stream breaks first and the session closes as
                closed_after_stream says
A restore token handed out by an earlier Start skips the picker (and its
answer). Each call and whether the picker showed, and each Session.Closed
sent ({"event": "closed"}), is appended as a JSON line to
$BEAMTIDE_PORTAL_LOG with "time" (seconds of CLOCK_MONOTONIC) and the
session's handle where there is one. Prints "ready" once it owns its name. SIGUSR2 kills the PipeWire daemon
$BEAMTIDE_PIPEWIRE_PID (it dies under the screen's stream).
"""

import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import uuid

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
# The only form of token the real portal takes.
UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def script():
    path = os.environ.get("BEAMTIDE_PORTAL_SCRIPT", "")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log(entry, session=None):
    path = os.environ.get("BEAMTIDE_PORTAL_LOG")
    if path:
        entry = dict(entry, time=time.monotonic())
        if session is not None:
            entry["session"] = session.path
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def plain(value):
    """D-Bus values as JSON ones, for the log."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, dbus.UInt32, dbus.Int32)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    def __init__(self, bus, sender, token):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    def answer(self, code, results):
        # After the method's reply, as a desktop's dialog answers later.
        def send():
            self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            self.remove_from_connection()
            return False
        GLib.idle_add(send)


class Session(dbus.service.Object):
    def __init__(self, bus, portal, sender, token):
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.options = {}
        self.restored = None  # the token it was restored with
        self.producer = None
        self.node = None
        self.open = True
        self.picker_open = False

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        log({"call": "Session.Close"}, self)
        if self.picker_open:
            # Debian 12's GNOME backend crashes here; its restart answers
            # the next CreateSession with 2.
            log({"event": "backend-crashed"}, self)
            self.portal.backend_crashed = True
        self.end(signal_closed=False)

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass

    def end(self, signal_closed):
        if not self.open:
            return
        self.open = False
        if self.producer is not None and self.producer.poll() is None:
            self.producer.terminate()
            self.producer.wait()
        if signal_closed:
            log({"event": "closed"}, self)
            self.Closed(dbus.Dictionary({}, signature="sv"))
        self.remove_from_connection()
        self.portal.sessions.pop(self.path, None)

    def start_producer(self):
        args = [self.portal.producer] + [str(a) for a in script().get("producer", [])]
        self.producer = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=sys.stderr,
                                         text=True)
        ready, _, _ = select.select([self.producer.stdout], [], [], 20)
        line = self.producer.stdout.readline() if ready else ""
        if not line.startswith("node "):
            return None
        self.node = int(line.split()[1])
        GLib.child_watch_add(self.producer.pid, self.producer_ended)
        return self.node

    def producer_ended(self, _pid, _status):
        # The compositor went away, or PipeWire under it: its node leaves
        # PipeWire, and the session is closed a moment later (or never).
        log({"event": "producer-ended"}, self)
        after = script().get("closed_after_stream", 0.03)
        if self.open and after is not None:
            GLib.timeout_add(int(float(after) * 1000),
                             lambda: self.end(signal_closed=True) and False)

    def close_before_its_stream(self):
        # Session.Closed while the producer, a PipeWire client, is left to
        # end with PipeWire.
        if not self.open:
            return
        self.open = False
        log({"event": "closed"}, self)
        self.Closed(dbus.Dictionary({}, signature="sv"))
        self.remove_from_connection()
        self.portal.sessions.pop(self.path, None)

    def stop_sharing(self):
        # The desktop's own stop: the session is closed, then its stream
        # goes.
        if not self.open:
            return False
        producer, self.producer = self.producer, None
        self.end(signal_closed=True)
        if producer is not None:
            def stop_stream():
                if producer.poll() is None:
                    producer.terminate()
                    producer.wait()
                return False
            GLib.timeout_add(200, stop_stream)
        return False


class Portal(dbus.service.Object):
    def __init__(self, bus, producer):
        super().__init__(bus, PATH)
        self.bus = bus
        self.producer = producer
        self.sessions = {}
        self.tokens = set()
        self.backend_crashed = False

    # Properties ----------------------------------------------------------

    def properties(self):
        s = script()
        return {
            "version": dbus.UInt32(s.get("version", 4)),
            "AvailableSourceTypes": dbus.UInt32(3),
            "AvailableCursorModes": dbus.UInt32(s.get("cursor_modes", 7)),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SCREEN_CAST or name not in self.properties():
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == SCREEN_CAST else {}

    # ScreenCast ------------------------------------------------------------

    def session(self, handle):
        s = self.sessions.get(str(handle))
        if s is None:
            raise dbus.exceptions.DBusException(
                "no such session", name="org.freedesktop.portal.Error.NotFound")
        return s

    @dbus.service.method(SCREEN_CAST, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log({"call": "CreateSession", "options": plain(options)})
        request = Request(self.bus, sender, str(options.get("handle_token", uuid.uuid4().hex)))
        code = int(script().get("create_session", 0))
        if self.backend_crashed:
            self.backend_crashed = False
            code = 2
        if code != 0:
            request.answer(code, {})
            return request.path
        session = Session(self.bus, self, sender,
                          str(options.get("session_handle_token", uuid.uuid4().hex)))
        self.sessions[session.path] = session
        request.answer(0, {"session_handle": dbus.String(session.path)})
        return request.path

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectSources(self, handle, options, sender=None):
        session = self.session(handle)
        log({"call": "SelectSources", "options": plain(options)}, session)
        session.options = options
        token = options.get("restore_token")
        if token is not None and not UUID.match(str(token)):
            raise dbus.exceptions.DBusException(
                "Restore token is not a valid UUID string",
                name="org.freedesktop.portal.Error.InvalidArgument")
        if script().get("select_sources") == "error":
            raise dbus.exceptions.DBusException(
                "the backend failed", name="org.freedesktop.portal.Error.Failed")
        if token is not None and str(token) in self.tokens:
            # Looked up, and gone: only a successful Start keeps it again.
            self.tokens.discard(str(token))
            session.restored = str(token)
        request = Request(self.bus, sender, str(options.get("handle_token", uuid.uuid4().hex)))
        request.answer(0, {})
        return request.path

    @dbus.service.method(SCREEN_CAST, in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, handle, parent_window, options, sender=None):
        session = self.session(handle)
        request = Request(self.bus, sender, str(options.get("handle_token", uuid.uuid4().hex)))
        picker = session.restored is None
        log({"call": "Start", "picker": picker}, session)
        answer = script().get("answer", "grant")
        if picker and answer == "cancel":
            request.answer(1, {})
            # Then the session goes (after the answer, which is queued first).
            GLib.idle_add(lambda: session.end(signal_closed=True) and False)
            return request.path
        if picker and answer == "never":  # the person never decides
            session.picker_open = True
            return request.path
        if picker and answer == "vanish":  # the portal crashes, its picker open
            log({"event": "vanished"}, session)
            GLib.idle_add(lambda: os._exit(1))
            return request.path
        node = None if script().get("start") == "fail" else session.start_producer()
        if node is None:
            request.answer(2, {})
            return request.path
        after = script().get("stop_sharing_after")
        if after is not None:
            GLib.timeout_add(int(float(after) * 1000), session.stop_sharing)
        results = {"streams": dbus.Array(
            [dbus.Struct((dbus.UInt32(node),
                          dbus.Dictionary({"source_type": dbus.UInt32(1)}, signature="sv")),
                         signature="ua{sv}")], signature="(ua{sv})")}
        if int(session.options.get("persist_mode", 0)) != 0:
            token = session.restored or str(uuid.uuid4())
            self.tokens.add(token)
            results["restore_token"] = dbus.String(token)
        request.answer(0, results)
        return request.path

    def pipewire_dies(self):
        pid = int(os.environ.get("BEAMTIDE_PIPEWIRE_PID", "0"))
        if pid <= 0:
            return True

        def kill():
            log({"event": "pipewire-killed"})
            os.kill(pid, signal.SIGKILL)
            return False
        sessions = [s for s in self.sessions.values() if s.open and s.producer is not None]
        if not script().get("closed_first") or not sessions:
            kill()
            return True
        # PipeWire stops answering before its end reaches anyone; the
        # desktop closes the sessions meanwhile.
        os.kill(pid, signal.SIGSTOP)
        for session in sessions:
            session.close_before_its_stream()
        GLib.timeout_add(500, kill)
        return True

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, handle, options):
        session = self.session(handle)
        log({"call": "OpenPipeWireRemote"}, session)
        path = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "pipewire-0")
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.connect(path)
        except OSError as error:
            raise dbus.exceptions.DBusException(
                "cannot reach PipeWire (%s)" % error.strerror,
                name="org.freedesktop.portal.Error.Failed")
        fd = dbus.types.UnixFd(connection.fileno())
        connection.close()
        return fd


def main(argv):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def quit_(*_):
        for s in list(portal.sessions.values()):
            s.end(signal_closed=False)
        loop.quit()

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, quit_)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, portal.pipewire_dies)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main(sys.argv)
