"""A small cast sender for the receiver's own tests, and a way to start the
receiver as a process (the Python twin of receiver_harness.h).

The sender runs TLS through memory buffers and feeds the receiver's bytes to
the TLS layer one record at a time, so a test sees which plaintext came in
which TLS record (`record_chunks`): that is how frame splitting and
coalescing are checked. It checks nothing of the receiver's certificate
itself; `verify_auth_response` does what a sender's device authentication
does, with the cryptography package rather than the receiver's own code.
"""

import hashlib
import json
import os
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, utils

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import wire  # noqa: E402

NS_CONNECTION = "urn:x-cast:com.skylet.cast.tp.connection"
NS_HEARTBEAT = "urn:x-cast:com.skylet.cast.tp.heartbeat"
NS_DEVICEAUTH = "urn:x-cast:com.skylet.cast.tp.deviceauth"
NS_RECEIVER = "urn:x-cast:com.skylet.cast.receiver"
PKI_DIR = os.path.normpath(os.path.join(HERE, "..", "pki"))
RECEIVER_SCRIPT = os.path.join(HERE, "receiver.py")
TLS_RECORD_HEADER = 5
TLS_APPLICATION_DATA = 23


class Closed(Exception):
    """The receiver ended the connection."""


class TestSender:
    def __init__(self, host, port, source_id=None, timeout=5.0):
        self.source_id = source_id or str(uuid.uuid4())
        self.sock = socket.create_connection((host, port), timeout=timeout)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self._in = ssl.MemoryBIO()
        self._out = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self._in, self._out, server_side=False)
        self._raw = bytearray()
        self.frames = wire.FrameReader(1 << 24)
        self.record_chunks = []  # plaintext of each application-data record
        self.messages = []       # decoded records not yet taken
        self.invalid_bodies = []
        self.bodies = []          # every frame body, in order
        self.stream_error = None  # why the bytes stopped being frames
        self.closed = False
        self._handshake(timeout)
        self.peer_certificate = self.tls.getpeercert(binary_form=True)
        self._request_id = 0

    # --- transport --------------------------------------------------------

    def _flush(self):
        data = self._out.read()
        if data:
            self.sock.sendall(data)

    def _handshake(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._flush()
                chunk = self._recv_tcp(deadline)
                self._in.write(chunk)

    def _recv_tcp(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("nothing from the receiver in time")
        ready, _, _ = select.select([self.sock], [], [], remaining)
        if not ready:
            raise TimeoutError("nothing from the receiver in time")
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
            raise Closed("connection closed by the receiver")
        return chunk

    def _take_records(self):
        """Feeds each complete TLS record alone to the TLS layer."""
        while len(self._raw) >= TLS_RECORD_HEADER:
            content_type = self._raw[0]
            (length,) = struct.unpack_from(">H", self._raw, 3)
            if len(self._raw) < TLS_RECORD_HEADER + length:
                return
            record = bytes(self._raw[:TLS_RECORD_HEADER + length])
            del self._raw[:TLS_RECORD_HEADER + length]
            self._in.write(record)
            plain = bytearray()
            while True:
                try:
                    piece = self.tls.read(65536)
                except ssl.SSLWantReadError:
                    break
                except ssl.SSLZeroReturnError:
                    self.closed = True
                    break
                if not piece:
                    break
                plain += piece
            self._flush()
            if content_type == TLS_APPLICATION_DATA and plain:
                self.record_chunks.append(bytes(plain))
                try:
                    bodies = [] if self.stream_error else self.frames.feed(bytes(plain))
                except wire.WireError as e:
                    # Not frames any more: keep the records, stop framing.
                    self.stream_error = str(e)
                    bodies = []
                for body in bodies:
                    self.bodies.append(body)
                    try:
                        self.messages.append(wire.CastMessage.decode(body))
                    except wire.WireError:
                        self.invalid_bodies.append(body)

    def pump(self, timeout):
        """Reads until at least one more application-data record (or frame
        bytes) came, within `timeout`; raises Closed at the end of the
        connection, after taking what came before it."""
        deadline = time.monotonic() + timeout
        before = len(self.record_chunks)
        while len(self.record_chunks) == before:
            if self.closed:
                raise Closed("connection closed by the receiver")
            try:
                self._raw += self._recv_tcp(deadline)
            finally:
                self._take_records()

    def send_message(self, message):
        self.tls.write(wire.frame(message.encode()))
        self._flush()

    def send_text(self, namespace, destination, obj):
        text = obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))
        self.send_message(wire.CastMessage.text(self.source_id, destination, namespace, text))

    def send_binary(self, namespace, destination, payload):
        self.send_message(wire.CastMessage.binary(self.source_id, destination, namespace, payload))

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # --- waiting ------------------------------------------------------------

    def wait_for(self, predicate, timeout=5.0):
        """The first received record that satisfies `predicate` (earlier ones
        stay queued); TimeoutError when none comes in time."""
        deadline = time.monotonic() + timeout
        while True:
            for i, m in enumerate(self.messages):
                if predicate(m):
                    return self.messages.pop(i)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no matching record")
            self.pump(remaining)

    def wait_json(self, namespace, timeout=5.0, **fields):
        """The JSON payload of the first record on `namespace` whose payload
        has all of `fields`."""
        def match(m):
            if m.namespace != namespace or m.payload_utf8 is None:
                return False
            try:
                obj = json.loads(m.payload_utf8)
            except ValueError:
                return False
            return isinstance(obj, dict) and all(obj.get(k) == v for k, v in fields.items())
        return json.loads(self.wait_for(match, timeout).payload_utf8)

    def expect_silence(self, predicate, seconds):
        """Asserts that nothing satisfying `predicate` arrives for `seconds`."""
        try:
            m = self.wait_for(predicate, seconds)
        except TimeoutError:
            return
        raise AssertionError("unexpected record: %r" % (m,))

    # --- the sender's conversation ------------------------------------------

    def next_request_id(self):
        self._request_id += 1
        return self._request_id

    def authenticate(self, timeout=5.0):
        """Sends the challenge and returns the decoded reply."""
        self.send_binary(NS_DEVICEAUTH, "receiver-0", wire.DeviceAuthMessage.challenge().encode())
        m = self.wait_for(lambda m: m.namespace == NS_DEVICEAUTH, timeout)
        return wire.DeviceAuthMessage.decode(m.payload_binary)

    def connect_receiver(self):
        self.send_text(NS_CONNECTION, "receiver-0", {
            "type": "CONNECT", "origin": {"package": "org.beamtide.tests"},
            "userAgent": "tests", "senderInfo": {"sdkType": 1, "version": "2.7.1",
                                                 "platform": 2, "connectionType": 1}})

    def request(self, body, destination="receiver-0"):
        """Sends a receiver-namespace request; returns its request id."""
        request_id = self.next_request_id()
        payload = dict(body, requestId=request_id)
        self.send_text(NS_RECEIVER, destination, payload)
        return request_id

    def reply(self, body, timeout=5.0):
        """Sends a request and waits for the reply with its request id."""
        request_id = self.request(body)
        return self.wait_json(NS_RECEIVER, timeout, requestId=request_id)


def load_anchor(n):
    with open(os.path.join(PKI_DIR, "authority-%d.pem" % n), "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


def _issued_by(cert, issuer):
    if cert.issuer != issuer.subject:
        return False
    try:
        issuer.public_key().verify(cert.signature, cert.tbs_certificate_bytes,
                                   padding.PKCS1v15(), cert.signature_hash_algorithm)
        return True
    except Exception:
        return False


def verify_auth_response(response, peer_certificate_der, anchors):
    """None when the reply would satisfy a sender trusting `anchors`, else
    the reason: "chain" or "signature"."""
    device = x509.load_der_x509_certificate(response.client_auth_certificate)
    chain = [device] + [x509.load_der_x509_certificate(d)
                        for d in response.intermediate_certificates]
    top = chain[-1]
    for lower, upper in zip(chain, chain[1:]):
        if not _issued_by(lower, upper):
            return "chain"
    if not any(_issued_by(top, a) for a in anchors):
        return "chain"
    digest = hashlib.sha1(peer_certificate_der).digest()
    try:
        # Verify against the pre-computed digest, as the sender does.
        device.public_key().verify(response.signature, digest, padding.PKCS1v15(),
                                   utils.Prehashed(hashes.SHA1()))
    except Exception:
        return "signature"
    return None


class ReceiverProcess:
    """Runs receiver.py on a free loopback port for one test."""

    def __init__(self, *faults, args=(), host="127.0.0.1"):
        self.dir = tempfile.mkdtemp(prefix="receiver-test-")
        self.record_log = os.path.join(self.dir, "records.jsonl")
        cmd = [sys.executable, RECEIVER_SCRIPT, "--host", host, "--port", "0",
               "--record-log", self.record_log, "--control", "stdin"]
        for f in faults:
            cmd += ["--fault", f]
        cmd += list(args)
        self.host = host
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        line = self.proc.stdout.readline()
        self.media_port = None
        if line.startswith("media "):
            self.media_port = int(line.split()[1])
            line = self.proc.stdout.readline()
        if not line.startswith("listening "):
            self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            raise RuntimeError("receiver did not start: %r" % line)
        self.port = int(line.split()[1])

    def sender(self, **kw):
        return TestSender(self.host, self.port, **kw)

    def command(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        if not reply.get("ok"):
            raise RuntimeError(reply.get("error"))
        return reply

    def log_lines(self):
        with open(self.record_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def records(self):
        return [e for e in self.log_lines() if e["kind"] == "record"]

    def stop(self):
        """Stops the receiver; its exit status."""
        if self.proc.poll() is None:
            self.proc.stdin.close()  # the receiver stops at the end of its input
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class SharedReceiverTest(unittest.TestCase):
    """Tests that share one receiver process (starting one per test costs
    more); each test starts with every fault switched off."""

    @classmethod
    def setUpClass(cls):
        cls.receiver = ReceiverProcess()

    @classmethod
    def tearDownClass(cls):
        cls.receiver.stop()

    def setUp(self):
        self.receiver.command(op="clear-fault")
