"""The remote-display namespace: OFFER in, ANSWER out.

ANSWER for an accepted OFFER:
  {"type": "ANSWER", "seqNum": <the OFFER's>, "result": "ok",
   "answer": {"udpPort": <media port>, "sendIndexes": [<index>...],
              "ssrcs": [<receiver SSRC>...],
              "rtpExtensions": [["adaptive_playout_delay"]...]}}
A rejection: {"type": "ANSWER", "seqNum": N, "result": "error",
              "error": {"code": N, "description": "..."}}

Messages are taken only from a sender that has sent CONNECT to the
application's transport id (unless the scenario's "require_connect" is
false), as on the receiver namespace.

When that application ends (STOP, another LAUNCH, vanishing), the media
plane drops its streams: the receiver stops answering the sender's media.

The modes of the "answer" fault bend this: reject (with "error"),
reject-no-error, port-zero, port-out-of-range (the media port + 65536, so a
sender that keeps only 16 bits lands on the real port), count-mismatch (two
send indexes, one SSRC), video-only, audio-only, silent (no ANSWER),
not-json, wrong-type ("type" is not "ANSWER"), wrong-seqnum (the OFFER's + 1).
"""

from control import connection, dumps, parse_object
from server import Namespace
from remote_display import offer as offer_module

NAMESPACE = "urn:x-cast:com.skylet.cast.webrtc"
RECEIVER_NAMESPACE = "urn:x-cast:com.skylet.cast.receiver"
REJECT_CODE = 3
ADAPTIVE_PLAYOUT_DELAY = "adaptive_playout_delay"


class RemoteDisplayNamespace(Namespace):
    NAMESPACE = NAMESPACE

    def __init__(self, receiver):
        super().__init__(receiver)
        # The session id of the application whose OFFER configured the
        # media plane; when it no longer runs, its streams end.
        self._streaming_app = None
        receiver.app_listeners.append(self._application_changed)

    def _application_changed(self, app):
        plane = getattr(self.receiver, "media_plane", None)
        with self.receiver.lock:
            ended = self._streaming_app
            if ended is None or (app is not None and app.get("sessionId") == ended):
                return
            self._streaming_app = None
        if plane is not None:
            plane.configure([], reason="application ended")

    def _application(self, destination):
        """The running application when `destination` is its transport id
        and it lists this namespace, else None."""
        control = self.receiver.namespaces.get(RECEIVER_NAMESPACE)
        app = control.running_app() if control is not None else None
        if app is None or app.get("transportId") != destination:
            return None
        if NAMESPACE not in [n.get("name") for n in app.get("namespaces", [])]:
            return None
        return app

    def on_message(self, session, message):
        log = self.receiver.log
        app = self._application(message.destination_id)
        if app is None:
            log.event(session.number, "ignored",
                      "remote display message to %s, which is no running mirroring "
                      "application's transport id" % message.destination_id)
            return
        if not connection.accepts(self.receiver, session, message):
            return
        payload = parse_object(message.payload_utf8)
        if payload is None:
            log.event(session.number, "ignored", "remote display payload is not a JSON object")
            return
        if payload.get("type") != "OFFER":
            log.event(session.number, "ignored", "remote display message of type %r"
                      % (payload.get("type"),))
            return
        self._offer(session, message, app, payload)

    def _offer(self, session, message, app, payload):
        log = self.receiver.log
        problems, notes, streams = offer_module.check(payload)
        strict = self.receiver.scenario["strict_offer"]
        fault = session.fault("answer")
        mode = fault["mode"] if fault else "ok"
        if problems and strict and mode not in ("silent", "not-json", "wrong-type"):
            mode = "reject"
        accepted = mode in ("ok", "video-only", "audio-only", "port-out-of-range",
                            "wrong-seqnum") and bool(streams)
        if mode == "video-only":
            streams = [s for s in streams if s.config.kind == "video"]
        elif mode == "audio-only":
            streams = [s for s in streams if s.config.kind == "audio"]
        log.entry("offer", session.number, seqNum=payload.get("seqNum"), problems=problems,
                  notes=notes, accepted=accepted, mode=mode, offer=payload)
        plane = getattr(self.receiver, "media_plane", None)
        if accepted and plane is not None:
            plane.configure([s.config for s in streams], reason="offer")
            with self.receiver.lock:
                self._streaming_app = app["sessionId"]
        if mode == "silent":
            log.entry("answer", session.number, mode=mode, answer=None)
            return
        seq = payload.get("seqNum")
        port = plane.port if plane is not None else 0
        if mode == "not-json":
            text = "ANSWER {not json"
        else:
            answer = self._answer(mode, seq, port, streams, problems)
            text = dumps(answer)
        log.entry("answer", session.number, mode=mode, answer=text)
        session.send_text(NAMESPACE, message.source_id, text, source=app["transportId"])

    @staticmethod
    def _answer(mode, seq, port, streams, problems):
        if mode in ("reject", "reject-no-error") or (not streams and mode != "wrong-type"):
            answer = {"type": "ANSWER", "seqNum": seq, "result": "error"}
            if mode != "reject-no-error":
                answer["error"] = {"code": REJECT_CODE, "description": "; ".join(problems)
                                   or "no stream of the offer can be received"}
            return answer
        body = {
            "udpPort": port,
            "sendIndexes": [s.index for s in streams],
            "ssrcs": [s.config.receiver_ssrc for s in streams],
            "rtpExtensions": [[e for e in s.extensions if e == ADAPTIVE_PLAYOUT_DELAY]
                              for s in streams],
        }
        if mode == "port-zero":
            body["udpPort"] = 0
        elif mode == "port-out-of-range":
            body["udpPort"] = port + 65536
        elif mode == "count-mismatch":
            body["ssrcs"] = body["ssrcs"][:1]
            if len(body["sendIndexes"]) < 2:
                body["sendIndexes"] = body["sendIndexes"] * 2
        answer = {"type": "ANSWER", "seqNum": seq, "result": "ok", "answer": body}
        if mode == "wrong-type":
            answer["type"] = "ANSWER_V2"
        elif mode == "wrong-seqnum":
            answer["seqNum"] = (seq + 1) if isinstance(seq, int) else 1
        return answer
