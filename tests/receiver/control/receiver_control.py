"""Receiver control on "receiver-0": GET_STATUS, LAUNCH, STOP,
GET_APP_AVAILABILITY and SET_VOLUME, answered with RECEIVER_STATUS,
availability, LAUNCH_ERROR or INVALID_REQUEST; and the unsolicited status
pushed to every connected sender when the applications or the volume change.

One application runs at a time. When none does, the idle-screen application
runs (unless the scenario turns it off). Every start gets a new session id
(a UUID) and a transport id of its own ("web-N"), deliberately different from
the session id so that a sender mixing the two up is caught.
"""

import itertools
import threading
import uuid

from control import connection, dumps, parse_object
from server import Namespace

NAMESPACE = "urn:x-cast:com.skylet.cast.receiver"
RECEIVER_ID = "receiver-0"
IDLE_APP_ID = "E8C28D3C"
BROADCAST = "*"


class ReceiverControlNamespace(Namespace):
    NAMESPACE = NAMESPACE

    def __init__(self, receiver):
        super().__init__(receiver)
        s = receiver.scenario
        self.volume = {"level": float(s["volume"]["level"]), "muted": bool(s["volume"]["muted"])}
        self._transport_numbers = itertools.count(1)
        self.app = None  # the running application's status entry
        self._vanish_timer = None
        with receiver.lock:
            self._start_idle()

    # --- device state (under receiver.lock) -------------------------------

    def _new_app(self, app_id, idle=False, namespaces=True):
        s = self.receiver.scenario
        known = s["apps"].get(app_id, {})
        if idle:
            name = known.get("displayName", "Idle Screen")
            listed = known.get("namespaces", [])
        else:
            name = known.get("displayName", "Application %s" % app_id)
            listed = known.get("namespaces", s["app_namespaces"])
        app = {
            "appId": app_id,
            "displayName": name,
            "isIdleScreen": idle,
            "launchedFromCloud": False,
            "sessionId": str(uuid.uuid4()).upper(),
            "transportId": "web-%d" % next(self._transport_numbers),
            "statusText": known.get("statusText", "" if idle else "Ready"),
        }
        if namespaces:
            app["namespaces"] = [{"name": n} for n in listed]
        return app

    def _start_idle(self):
        if self.receiver.scenario["idle_screen"]:
            self.app = self._new_app(IDLE_APP_ID, idle=True)
        else:
            self.app = None

    def status(self):
        """The "status" object of RECEIVER_STATUS."""
        with self.receiver.lock:
            status = {"volume": {"controlType": "attenuation", "level": self.volume["level"],
                                 "muted": self.volume["muted"], "stepInterval": 0.05},
                      "isActiveInput": True, "isStandBy": False}
            if self.app is not None:
                status["applications"] = [dict(self.app)]
            return status

    def running_app(self):
        with self.receiver.lock:
            return dict(self.app) if self.app else None

    # --- replies ----------------------------------------------------------

    def _reply(self, session, destination, body, point=None):
        session.send_text(NAMESPACE, destination, dumps(body), point=point)

    def _status_reply(self, session, destination, request_id):
        self._reply(session, destination,
                    {"type": "RECEIVER_STATUS", "requestId": request_id, "status": self.status()},
                    point="status")

    def push_status(self, except_session=None):
        """Unsolicited RECEIVER_STATUS (request id 0) to every session that
        is connected to "receiver-0"."""
        app = self.running_app()
        for listener in list(self.receiver.app_listeners):
            listener(app)
        def push(session):
            if session is except_session or not connection.connected_to_receiver(session):
                return
            self._status_reply(session, BROADCAST, 0)
        self.receiver.each_session(push)

    def _invalid(self, session, destination, request_id, reason):
        self._reply(session, destination,
                    {"type": "INVALID_REQUEST", "requestId": request_id, "reason": reason})

    # --- requests -----------------------------------------------------------

    def on_message(self, session, message):
        log = self.receiver.log
        payload = parse_object(message.payload_utf8)
        if payload is None:
            log.event(session.number, "ignored", "receiver payload is not a JSON object")
            return
        if (self.receiver.scenario["require_connect"]
                and not connection.is_connected(session, message.source_id, RECEIVER_ID)):
            log.event(session.number, "ignored", "no CONNECT to receiver-0 from %s"
                      % message.source_id)
            return
        request_id = payload.get("requestId", 0)
        if not isinstance(request_id, int) or isinstance(request_id, bool):
            request_id = 0
        kind = payload.get("type")
        reply_to = message.source_id
        handler = {
            "GET_STATUS": self._get_status,
            "LAUNCH": self._launch,
            "STOP": self._stop,
            "GET_APP_AVAILABILITY": self._availability,
            "SET_VOLUME": self._set_volume,
        }.get(kind)
        if handler is None:
            self._invalid(session, reply_to, request_id, "INVALID_COMMAND")
            return
        handler(session, reply_to, request_id, payload)

    def _get_status(self, session, reply_to, request_id, payload):
        if session.fault("status-silent"):
            return
        self._status_reply(session, reply_to, request_id)

    def _launch(self, session, reply_to, request_id, payload):
        app_id = payload.get("appId")
        if session.fault("launch-silent"):
            return
        error = session.fault("launch-error")
        if error:
            self._reply(session, reply_to, {"type": "LAUNCH_ERROR", "requestId": request_id,
                                            "reason": error["reason"]})
            return
        if not isinstance(app_id, str) or not app_id:
            self._reply(session, reply_to, {"type": "LAUNCH_ERROR", "requestId": request_id,
                                            "reason": "BAD_PARAMETER"})
            return
        if app_id in self.receiver.scenario["unavailable_apps"]:
            self._reply(session, reply_to, {"type": "LAUNCH_ERROR", "requestId": request_id,
                                            "reason": "NOT_FOUND"})
            return
        with self.receiver.lock:
            self._cancel_vanish()
            self.app = self._new_app(app_id, namespaces=not session.fault("launch-no-namespaces"))
            launched = self.app["sessionId"]
        self.receiver.log.event(session.number, "launched", "%s %s" % (app_id, launched))
        self._status_reply(session, reply_to, request_id)
        self.push_status(except_session=session)
        vanish = session.fault("app-vanishes")
        if vanish:
            self._schedule_vanish(launched, float(vanish["after"]))

    def _stop(self, session, reply_to, request_id, payload):
        error = session.fault("stop-error")
        if error:
            self._invalid(session, reply_to, request_id, error["reason"])
            return
        wanted = payload.get("sessionId")
        with self.receiver.lock:
            running = self.app
            if wanted is not None and (running is None or running["sessionId"] != wanted):
                stopped = None
            else:
                stopped = running
                self._cancel_vanish()
                self._start_idle()
        if wanted is not None and stopped is None:
            self._invalid(session, reply_to, request_id, "INVALID_SESSION_ID")
            return
        self.receiver.log.event(session.number, "stopped",
                                stopped["appId"] if stopped else "nothing running")
        self._status_reply(session, reply_to, request_id)
        self.push_status(except_session=session)

    def _availability(self, session, reply_to, request_id, payload):
        ids = payload.get("appId")
        if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
            self._invalid(session, reply_to, request_id, "INVALID_PARAMS")
            return
        unavailable = self.receiver.scenario["unavailable_apps"]
        self._reply(session, reply_to, {
            "requestId": request_id,
            "responseType": "GET_APP_AVAILABILITY",
            "availability": {i: "APP_UNAVAILABLE" if i in unavailable else "APP_AVAILABLE"
                             for i in ids}})

    def _set_volume(self, session, reply_to, request_id, payload):
        volume = payload.get("volume")
        if not isinstance(volume, dict):
            self._invalid(session, reply_to, request_id, "INVALID_PARAMS")
            return
        level, muted = volume.get("level"), volume.get("muted")
        level_ok = (isinstance(level, (int, float)) and not isinstance(level, bool)
                    and 0.0 <= level <= 1.0)
        if (level is None and muted is None) or (level is not None and not level_ok) or (
                muted is not None and not isinstance(muted, bool)):
            self._invalid(session, reply_to, request_id, "INVALID_PARAMS")
            return
        with self.receiver.lock:
            if level is not None:
                self.volume["level"] = float(level)
            if muted is not None:
                self.volume["muted"] = muted
        self._status_reply(session, reply_to, request_id)
        self.push_status(except_session=session)

    # --- the vanishing application ------------------------------------------

    def _schedule_vanish(self, session_id, after):
        def vanish():
            self.vanish(session_id)
        with self.receiver.lock:
            self._vanish_timer = threading.Timer(after, vanish)
            self._vanish_timer.daemon = True
            self._vanish_timer.start()

    def _cancel_vanish(self):
        if self._vanish_timer is not None:
            self._vanish_timer.cancel()
            self._vanish_timer = None

    def vanish(self, session_id=None):
        """The running application ends by itself (the idle screen returns);
        every connected sender gets the new status. With `session_id`, only
        when that session still runs. Returns whether something vanished."""
        with self.receiver.lock:
            if self.app is None or self.app.get("isIdleScreen"):
                return False
            if session_id is not None and self.app["sessionId"] != session_id:
                return False
            gone = self.app["appId"]
            self._vanish_timer = None
            self._start_idle()
        self.receiver.log.event(0, "vanished", gone)
        self.push_status()
        return True
