"""The media namespace of the running application: the sender's media
commands in, MEDIA_STATUS and the error replies out.

Messages are taken only when addressed to the running application's
transport id, when that application lists this namespace, and from a
sender that has sent CONNECT to it (unless the scenario's
"require_connect" is false). Every application start gets a player of its
own; its media session ids count up across the receiver's life.

Success: {"type": "MEDIA_STATUS", "requestId": N, "status": [<status>]}
(an empty list without a media session). Errors: {"type":
"INVALID_REQUEST" | "INVALID_PLAYER_STATE", "requestId": N, "reason": R}.

Faults: "media-error" answers requests with a scripted error (type, the
request type it answers, custom data); "media-hold" leaves requests
unanswered. Control ops (see __init__): push the status unsolicited (request
id 0) or a hostile payload to every sender connected to the application.
"""

import itertools
import json

from control import connection, dumps, parse_object
from server import Namespace
from media_control import hostile
from media_control.player import MediaError, MediaPlayer

NAMESPACE = "urn:x-cast:com.skylet.cast.media"
RECEIVER_NAMESPACE = "urn:x-cast:com.skylet.cast.receiver"


class MediaControlNamespace(Namespace):
    NAMESPACE = NAMESPACE

    def __init__(self, receiver):
        super().__init__(receiver)
        self._session_numbers = itertools.count(1)
        self._player = None
        self._player_app = None  # the application session id the player belongs to

    def _application(self):
        control = self.receiver.namespaces.get(RECEIVER_NAMESPACE)
        app = control.running_app() if control is not None else None
        if app is None or NAMESPACE not in [n.get("name") for n in app.get("namespaces", [])]:
            return None
        return app

    def _player_for(self, app):
        """The running application's player (under the receiver's lock)."""
        if self._player_app != app["sessionId"]:
            control = self.receiver.namespaces[RECEIVER_NAMESPACE]
            self._player = MediaPlayer(self._session_numbers, control.volume)
            self._player_app = app["sessionId"]
        return self._player

    def on_message(self, session, message):
        log = self.receiver.log
        app = self._application()
        if app is None or app.get("transportId") != message.destination_id:
            log.event(session.number, "ignored", "media message to %s, which is no running "
                      "media application's transport id" % message.destination_id)
            return
        if not connection.accepts(self.receiver, session, message):
            return
        payload = parse_object(message.payload_utf8)
        if payload is None:
            log.event(session.number, "ignored", "media payload is not a JSON object")
            return
        request_id = payload.get("requestId", 0)
        if not isinstance(request_id, int) or isinstance(request_id, bool):
            request_id = 0
        kind = payload.get("type")
        if self._applies(session.fault("media-hold"), kind):
            log.event(session.number, "held", "media %s %d" % (kind, request_id))
            return
        error = session.fault("media-error")
        if self._applies(error, kind):
            reply = {"type": error["type"], "requestId": request_id}
            custom = error.get("custom")
            if custom:
                reply["customData"] = json.loads(custom) if isinstance(custom, str) else custom
            if error["type"] in ("INVALID_REQUEST", "INVALID_PLAYER_STATE"):
                reply["reason"] = "SCRIPTED"
            self._send(session, message.source_id, app, dumps(reply))
            return
        with self.receiver.lock:
            player = self._player_for(app)
            try:
                status = player.handle(payload)
                reply = {"type": "MEDIA_STATUS", "requestId": request_id,
                         "status": [status] if status is not None else []}
            except MediaError as e:
                reply = {"type": e.kind, "requestId": request_id, "reason": e.reason}
        self._send(session, message.source_id, app, dumps(reply))

    @staticmethod
    def _applies(fault, kind):
        return bool(fault) and fault.get("on", "") in ("", kind)

    def _send(self, session, destination, app, text):
        session.send_text(NAMESPACE, destination, text, source=app["transportId"])

    # --- pushes (control channel) ---------------------------------------------

    def _push(self, make_text):
        """Sends make_text(player) with request id 0 to every sender that has
        CONNECTed to the running media application, from each session's own
        thread; how many senders it goes to."""
        with self.receiver.lock:
            app = self._application()
            if app is None:
                return 0
            text = make_text(self._player_for(app))
            sessions = list(self.receiver.sessions)
        count = 0
        for session in sessions:
            senders = [src for src, dest in session.state.get(connection.NAMESPACE, ())
                       if dest == app["transportId"]]
            count += len(senders)
            if senders:
                session.post(lambda s=session, to=senders: [
                    self._send(s, source, app, text) for source in to])
        return count

    def push_status(self):
        def make(player):
            status = player.status()
            return dumps({"type": "MEDIA_STATUS", "requestId": 0,
                          "status": [status] if status is not None else []})
        return self._push(make)

    def push_hostile(self, kind):
        if kind not in hostile.KINDS:
            raise ValueError("unknown hostile payload %r (known: %s)"
                             % (kind, ", ".join(hostile.KINDS)))
        return self._push(lambda player: hostile.payload(kind, player.session_id))
