"""Virtual connections: CONNECT and CLOSE from a sender to "receiver-0" or to
a running application's transport id."""

from control import parse_object
from server import Namespace

NAMESPACE = "urn:x-cast:com.skylet.cast.tp.connection"
RECEIVER_ID = "receiver-0"


class ConnectionNamespace(Namespace):
    NAMESPACE = NAMESPACE

    def on_open(self, session):
        # (sender source id, receiver-side destination id) pairs.
        session.state[NAMESPACE] = set()

    def on_message(self, session, message):
        payload = parse_object(message.payload_utf8)
        if payload is None:
            self.receiver.log.event(session.number, "ignored", "connection payload is not JSON")
            return
        pair = (message.source_id, message.destination_id)
        kind = payload.get("type")
        if kind == "CONNECT":
            session.state[NAMESPACE].add(pair)
            self.receiver.log.event(session.number, "virtual-connect", message.destination_id)
        elif kind == "CLOSE":
            session.state[NAMESPACE].discard(pair)
            self.receiver.log.event(session.number, "virtual-close", message.destination_id)


def is_connected(session, source_id, destination_id):
    return (source_id, destination_id) in session.state.get(NAMESPACE, ())


def connected_to_receiver(session):
    """Whether any sender endpoint on this session has CONNECTed to
    "receiver-0": such sessions get the unsolicited status pushes."""
    return any(dest == RECEIVER_ID for _, dest in session.state.get(NAMESPACE, ()))


def accepts(receiver, session, message):
    """Whether a message to an application's transport id may be taken: its
    sender has sent CONNECT to that id, or the scenario does not ask for it.
    A refusal is logged."""
    if not receiver.scenario["require_connect"] or is_connected(
            session, message.source_id, message.destination_id):
        return True
    receiver.log.event(session.number, "ignored", "no CONNECT to %s from %s"
                       % (message.destination_id, message.source_id))
    return False
