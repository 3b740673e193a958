"""The receiver's transport: a TLS listener, one session per connection, the
frame writer with its faults, and routing of records to namespace handlers.

Threads: one accept thread; one thread per session that does all of that
session's TLS reads and writes (an SSL object is not safe for a read and a
write from two threads at once). Anything else that wants to send (status
pushes, control commands, timers) posts a callable to the session, which runs
it on its own thread. Device-wide state (applications, volume) lives in the
namespace handlers under `Receiver.lock`.
"""

import collections
import heapq
import itertools
import random
import select
import socket
import ssl
import struct
import threading
import time
import traceback

import wire

# How long one blocking TLS read or write may wait for the peer.
IO_TIMEOUT = 2.0
HANDSHAKE_TIMEOUT = 5.0


class Namespace:
    """Base of a namespace handler: one instance per receiver, shared by all
    sessions. Per-session state goes into `session.state[NAMESPACE]`."""

    NAMESPACE = ""

    def __init__(self, receiver):
        self.receiver = receiver

    def on_open(self, session):
        """TLS is up on a new session (the session's thread)."""

    def on_message(self, session, message):
        """One decoded record on this namespace (the session's thread)."""

    def on_close(self, session):
        """The session ended (the session's thread)."""


class Receiver:
    """The receiver device: listener, sessions and namespace handlers."""

    def __init__(self, scenario, log, pki, cert_path, key_path):
        self.scenario = scenario
        self.log = log
        self.pki = pki
        self.lock = threading.RLock()
        self.namespaces = {}
        self.sessions = set()
        # Called with the running application's status entry (or None)
        # whenever the receiver's status is pushed: after a launch, a stop,
        # an application vanishing, a volume change.
        self.app_listeners = []
        self.host = None
        self.port = None
        self._listener = None
        self._listener_generation = 0
        self._conn_numbers = itertools.count(1)
        self._stopping = False
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.minimum_version = ssl.TLSVersion.TLSv1_2
        self._context.load_cert_chain(cert_path, key_path)

    def add_namespace(self, handler):
        self.namespaces[handler.NAMESPACE] = handler

    # --- listening ------------------------------------------------------

    def listen(self, host, port):
        """Binds and returns the port (chosen by the system for 0)."""
        self.host = host
        sock = _bind(host, port)
        self.port = sock.getsockname()[1]
        self._start_accepting(sock)
        return self.port

    def _start_accepting(self, sock):
        with self.lock:
            self._listener = sock
            self._listener_generation += 1
            generation = self._listener_generation
        threading.Thread(target=self._accept_loop, args=(sock, generation),
                         name="accept", daemon=True).start()

    def _accept_loop(self, sock, generation):
        while True:
            try:
                conn, peer = sock.accept()
            except OSError:
                return  # listener closed (refusal or stop)
            # Replies are small records written as soon as a request is
            # read: with Nagle's rule, one written while an earlier segment
            # waits for the sender's delayed acknowledgement sat about 40 ms
            # (seen after every LAUNCH).
            try:
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
            with self.lock:
                if self._stopping or generation != self._listener_generation:
                    conn.close()
                    return
                number = next(self._conn_numbers)
                session = Session(self, conn, peer, number)
                self.sessions.add(session)
                session.start()  # under the lock, so stop() never joins an unstarted one

    def refuse(self, seconds):
        """Closes the listener for `seconds` (new connections are refused by
        the kernel), then listens on the same port again. A later refusal
        replaces an earlier one that has not ended yet."""
        with self.lock:
            sock, self._listener = self._listener, None
            self._listener_generation += 1
            generation = self._listener_generation
        _close_listener(sock)
        self.log.event(0, "refusing", "%.3f s" % seconds)

        def reopen():
            for _ in range(50):
                with self.lock:
                    if self._stopping or generation != self._listener_generation:
                        return
                try:
                    sock = _bind(self.host, self.port)
                    break
                except OSError:
                    time.sleep(0.05)  # the port may linger a moment after the close
            else:
                self.log.event(0, "error", "could not listen again on port %d" % self.port)
                return
            self._start_accepting(sock)
            self.log.event(0, "listening", str(self.port))

        timer = threading.Timer(seconds, reopen)
        timer.daemon = True
        timer.start()

    # --- sessions ---------------------------------------------------------

    def session_ended(self, session):
        with self.lock:
            self.sessions.discard(session)

    def each_session(self, fn):
        """Posts fn(session) to every live session's thread."""
        with self.lock:
            sessions = list(self.sessions)
        for s in sessions:
            s.post(lambda s=s: fn(s))

    def drop_all(self):
        """Ends every connection at once, without a TLS close."""
        with self.lock:
            sessions = list(self.sessions)
        for s in sessions:
            s.post(lambda s=s: s.close("dropped by control", "reset"))

    def power_off(self):
        """The device vanishes: no listener any more (connections are
        refused) and every connection ends with an RST."""
        with self.lock:
            sock, self._listener = self._listener, None
            self._listener_generation += 1
        _close_listener(sock)
        self.log.event(0, "power-off")
        self.drop_all()

    def stop(self):
        with self.lock:
            self._stopping = True
            sock, self._listener = self._listener, None
            sessions = list(self.sessions)
        _close_listener(sock)
        for s in sessions:
            s.post(lambda s=s: s.close("receiver stopping", "tls"))
        for s in sessions:
            s.join(2.0)


def _bind(host, port):
    """A listening TCP socket on host and port (IPv6 when host has a colon)."""
    sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(16)
    except OSError:
        sock.close()
        raise
    return sock


def _close_listener(sock):
    """Stops listening at once. A plain close would leave the socket
    listening while the accept thread still sits in accept(); shutting it
    down first wakes that thread and ends the listening."""
    if sock is None:
        return
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class Session(threading.Thread):
    """One TLS connection from a sender."""

    def __init__(self, receiver, sock, peer, number):
        super().__init__(name="session-%d" % number, daemon=True)
        self.receiver = receiver
        self.raw = sock
        self.peer = peer
        self.number = number
        self.sock = None
        self.state = {}  # per-namespace state of this session
        self.sender_id = None  # source id of the sender's first record
        self.closed = False
        self._posted = collections.deque()
        self._wake_r, self._wake_w = socket.socketpair()
        self._timers = []  # heap of (deadline, seq, fn)
        self._timer_seq = itertools.count()
        self._injected = set()
        self._coalesced = bytearray()
        self._split_rng = None

    # --- called from any thread -------------------------------------------

    def post(self, fn):
        self._posted.append(fn)
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass  # session already gone

    # --- the session's own thread ---------------------------------------

    def fault(self, name):
        return self.receiver.scenario.fault(name, self.number)

    def call_later(self, delay, fn):
        heapq.heappush(self._timers, (time.monotonic() + delay, next(self._timer_seq), fn))

    def run(self):
        log = self.receiver.log
        log.event(self.number, "open", "%s:%d" % self.peer[:2])
        try:
            self.raw.settimeout(HANDSHAKE_TIMEOUT)
            self.sock = self.receiver._context.wrap_socket(self.raw, server_side=True)
            self.sock.settimeout(IO_TIMEOUT)
        except (OSError, ssl.SSLError) as e:
            log.event(self.number, "close", "handshake failed: %s" % e)
            self.raw.close()
            self._finish()
            return
        log.event(self.number, "tls", self.sock.version())
        for handler in list(self.receiver.namespaces.values()):
            handler.on_open(self)
        self.inject("connect")
        reader = wire.FrameReader(self.receiver.scenario["max_frame"])
        try:
            while not self.closed:
                self._run_posted_and_timers()
                if self.closed:
                    break
                if self.sock.pending() == 0:
                    timeout = 0.5
                    if self._timers:
                        timeout = max(0.0, min(timeout, self._timers[0][0] - time.monotonic()))
                    ready, _, _ = select.select([self.sock, self._wake_r], [], [], timeout)
                    if self._wake_r in ready:
                        self._wake_r.recv(4096)
                    if self.sock not in ready:
                        continue
                try:
                    data = self.sock.recv(65536)
                except (socket.timeout, ssl.SSLWantReadError):
                    continue
                if not data:
                    self.close("end of stream", "tls")
                    break
                # Work posted before these bytes were sent goes out before
                # their replies: a control command that pushed something
                # and returned before the sender spoke must be seen by the
                # sender first. The wake-up may have come in the same
                # select as the bytes, after the last run of posted work.
                self._run_posted()
                if self.closed:
                    break
                try:
                    bodies = reader.feed(data)
                except wire.WireError as e:
                    self.close("bad frame: %s" % e, "reset")
                    break
                for body in bodies:
                    self._dispatch(body)
                    if self.closed:
                        break
        except (OSError, ssl.SSLError) as e:
            self.close("connection error: %s" % e, "reset")
        self._finish()

    def _run_posted(self):
        while self._posted and not self.closed:
            self._guarded(self._posted.popleft())

    def _run_posted_and_timers(self):
        self._run_posted()
        now = time.monotonic()
        while self._timers and self._timers[0][0] <= now and not self.closed:
            _, _, fn = heapq.heappop(self._timers)
            self._guarded(fn)

    def _guarded(self, fn, what="task"):
        """Runs fn; a bug of the receiver's own is reported loudly and the
        connection goes on."""
        try:
            fn()
        except (OSError, ssl.SSLError):
            raise  # the connection's own failure: the read loop ends it
        except Exception as e:
            traceback.print_exc()
            self.receiver.log.event(self.number, "error", "%s: %r" % (what, e))

    def _dispatch(self, body):
        log = self.receiver.log
        try:
            message = wire.CastMessage.decode(body)
        except wire.WireError:
            log.invalid(self.number, body)
            return
        # Logged before any reply, so a test that saw the reply finds it.
        log.record(self.number, message)
        if self.sender_id is None and message.source_id:
            self.sender_id = message.source_id
        handler = self.receiver.namespaces.get(message.namespace)
        if handler is None:
            log.event(self.number, "unhandled", message.namespace)
            return
        self._guarded(lambda: handler.on_message(self, message), message.namespace)

    def _finish(self):
        self.closed = True
        for handler in list(self.receiver.namespaces.values()):
            try:
                handler.on_close(self)
            except Exception as e:  # a handler bug must not keep the session
                self.receiver.log.event(self.number, "error", repr(e))
        self.receiver.session_ended(self)
        for s in (self._wake_r, self._wake_w):
            s.close()

    def close(self, reason, how):
        """Ends the connection: "tls" with a TLS close_notify, "fin" with a
        plain TCP close and no close_notify (a peer that died: what was
        sent still arrives), "reset" with an RST (pending bytes are lost)."""
        if self.closed:
            return
        self.closed = True
        self.receiver.log.event(self.number, "close", reason)
        self._flush_coalesced()
        sock = self.sock or self.raw
        try:
            if how == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif how == "fin":
                sock.shutdown(socket.SHUT_RDWR)
            elif self.sock is not None:
                self.sock.settimeout(0.5)
                self.sock.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
        for s in (self.sock, self.raw):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass

    # --- sending --------------------------------------------------------

    def send_text(self, namespace, destination, text, source="receiver-0", point=None):
        self.send_message(wire.CastMessage.text(source, destination, namespace, text), point)

    def send_binary(self, namespace, destination, payload, source="receiver-0", point=None):
        self.send_message(wire.CastMessage.binary(source, destination, namespace, payload), point)

    def send_message(self, message, point=None):
        """Sends one record. `point` names a place where framing faults may
        strike ("auth", "status")."""
        if self.closed:
            return
        self.receiver.log.sent(self.number, message)
        data = wire.frame(message.encode())
        if point is not None:
            self.inject(point)
            if self.closed:
                return
            drop = self.fault("drop-mid-frame")
            if drop and drop["at"] == point:
                cut = wire.FRAME_HEADER + (len(data) - wire.FRAME_HEADER) // 2
                self._write_raw(data[:cut])
                self.close("dropped mid-frame", "fin")
                return
        self.write_frame_bytes(data)

    def inject(self, point):
        """Writes the bad bytes of the framing faults aimed at `point`, once
        per session and point."""
        if point in self._injected or self.closed:
            return
        self._injected.add(point)
        f = self.fault("zero-length-frame")
        if f and f["at"] == point:
            self.write_frame_bytes(struct.pack(">I", 0))
        f = self.fault("garbage-frame")
        if f and f["at"] == point:
            self.write_frame_bytes(wire.frame(b"\xff\xfe\xfd"))
        f = self.fault("garbage-bytes")
        if f and f["at"] == point:
            rng = random.Random(7)
            self._write_raw(bytes(rng.randrange(256) for _ in range(f["count"])))
        f = self.fault("oversized-frame")
        if f and f["at"] == point:
            self._write_raw(struct.pack(">I", f["length"]))
        f = self.fault("drop-mid-frame")
        if f and f["at"] == point == "connect":
            # No reply to cut yet: half a PING frame stands in for one.
            data = wire.frame(wire.CastMessage.text(
                "transport-0", "*", "urn:x-cast:com.skylet.cast.tp.heartbeat",
                '{"type":"PING"}').encode())
            self._write_raw(data[:len(data) // 2])
            self.close("dropped mid-frame", "fin")

    def write_frame_bytes(self, data):
        """Frame bytes out through the record-boundary faults."""
        split = self.fault("split-frames")
        coalesce = self.fault("coalesce-frames")
        if split:
            if self._split_rng is None:
                self._split_rng = random.Random(split["seed"])
            # Cut inside the length prefix and at a few random body offsets;
            # each piece is its own TLS write, hence its own record.
            cuts = {1, 3}
            if len(data) > wire.FRAME_HEADER + 1:
                for _ in range(3):
                    cuts.add(self._split_rng.randrange(wire.FRAME_HEADER + 1, len(data)))
            cuts = sorted(c for c in cuts if 0 < c < len(data))
            start = 0
            for c in cuts + [len(data)]:
                self._write_raw(data[start:c])
                start = c
        elif coalesce:
            if not self._coalesced:
                self.call_later(coalesce["ms"] / 1000.0, self._flush_coalesced)
            self._coalesced += data
        else:
            self._write_raw(data)

    def _flush_coalesced(self):
        if self._coalesced:
            data, self._coalesced = bytes(self._coalesced), bytearray()
            self._write_raw(data)

    def _write_raw(self, data):
        if self.sock is None:
            return
        try:
            self.sock.sendall(data)
        except (OSError, ssl.SSLError) as e:
            if not self.closed:
                self.close("write failed: %s" % e, "reset")
