"""Heartbeat: PONG for every PING, and the receiver's own PINGs every
`ping_interval` seconds (scenario) or on a control command."""

from control import dumps, parse_object
from server import Namespace

NAMESPACE = "urn:x-cast:com.skylet.cast.tp.heartbeat"
SOURCE = "transport-0"


class HeartbeatNamespace(Namespace):
    NAMESPACE = NAMESPACE

    def on_open(self, session):
        interval = self.receiver.scenario["ping_interval"]
        if interval and interval > 0:
            def tick():
                self.ping(session)
                session.call_later(interval, tick)
            session.call_later(interval, tick)

    def on_message(self, session, message):
        payload = parse_object(message.payload_utf8)
        if payload is None or session.fault("heartbeat-silent"):
            return
        if payload.get("type") == "PING":
            session.send_text(NAMESPACE, message.source_id, dumps({"type": "PONG"}), source=SOURCE)

    def ping(self, session):
        """Sends PING to the session's sender (once it has said something)."""
        if session.sender_id is None or session.fault("heartbeat-silent"):
            return
        session.send_text(NAMESPACE, session.sender_id, dumps({"type": "PING"}), source=SOURCE)
