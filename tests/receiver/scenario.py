"""What one run of the stand-in receiver does: settings and faults, in one place.

A scenario comes from the command line (`--fault NAME[=VALUE][,KEY=VALUE...]`,
repeatable) and/or a JSON file (`--scenario FILE`):

    {"friendly_name": "Living Room", "idle_screen": true,
     "faults": {"launch-error": {"reason": "NOT_ALLOWED"},
                "split-frames": {}}}

Every fault has named parameters with defaults; VALUE on the command line
sets its first parameter. Each fault also takes `conns=N`: it applies to the
first N connections only (all when absent), so a reconnection test can break
the first connection and let the next one through. Faults can be switched on
and off at run time through the control channel (see receiver.py).
"""

import json
import threading

# name -> (description, ordered parameters with defaults). The first
# parameter is the one a bare `NAME=VALUE` sets.
FAULTS = {
    # device authentication
    "auth-silent": ("never answer the device-authentication challenge", {}),
    "auth-error": ("answer the challenge with an error record", {"type": 1}),
    "auth-garbage": ("answer the challenge with bytes that are no record", {}),
    "auth-wrong-signature": ("sign the SHA-1 of another certificate than the TLS one", {}),
    "auth-unknown-authority": ("device chain issued by an authority outside the anchors", {}),
    "auth-capability-mark": ("the intermediate carries the audio-only capability mark", {}),
    "auth-no-intermediate": ("device certificate issued by the anchor itself, no intermediate",
                             {}),
    "auth-expired": ("device certificate expired an hour ago", {}),
    # heartbeat
    "heartbeat-silent": ("never answer PING and never send one", {}),
    # receiver control
    "status-silent": ("never answer GET_STATUS", {}),
    "launch-error": ("answer LAUNCH with LAUNCH_ERROR", {"reason": "NOT_FOUND"}),
    "launch-silent": ("never answer LAUNCH", {}),
    "launch-no-namespaces": ("the launched application's status has no namespace list", {}),
    "app-vanishes": ("a launched application disappears after some seconds (status pushed)",
                     {"after": 1.0}),
    "stop-error": ("answer STOP with INVALID_REQUEST", {"reason": "INVALID_SESSION_ID"}),
    # framing and transport; `at` is where the bad bytes go: "connect" (right
    # after the TLS handshake), "auth" (before the device-auth reply) or
    # "status" (before the first RECEIVER_STATUS reply)
    "split-frames": ("every outgoing frame split across several TLS records", {"seed": 1}),
    "coalesce-frames": ("outgoing frames gathered for `ms` and written as one TLS record",
                        {"ms": 50}),
    "zero-length-frame": ("a frame whose length prefix is 0", {"at": "auth"}),
    "garbage-frame": ("a frame whose body is 3 garbage bytes", {"at": "auth"}),
    "garbage-bytes": ("bytes that are not a frame at all: the stream cannot recover",
                      {"at": "auth", "count": 16}),
    "oversized-frame": ("a length prefix above the sender's limit, then nothing more",
                        {"at": "auth", "length": 131069}),
    "drop-mid-frame": ("the reply is cut after its prefix and half its body; connection closed",
                       {"at": "auth"}),
    "refuse-connections": ("no listener for some seconds from start (connections refused)",
                           {"seconds": 2.0}),
    # media plane (RTP/RTCP); `kind` is "audio", "video" or "all"
    "rtp-drop": ("drop a share of the incoming RTP packets, chosen by a seeded generator",
                 {"percent": 10.0, "seed": 1, "kind": "all"}),
    "rtp-drop-packets": ("drop chosen packets: `packets` is FRAME:PACKET;FRAME:PACKET... "
                         "(a FRAME alone: all its packets), each dropped `times` times "
                         "(0: always)", {"packets": "", "times": 1, "kind": "all"}),
    "ack-delay": ("send every RTCP feedback packet `ms` late", {"ms": 200}),
    "ack-withhold": ("never acknowledge frame `from_frame` or later (missing packets are "
                     "still reported)", {"from_frame": 0}),
    "ack-rate": ("at most `per_second` feedback packets a second per stream",
                 {"per_second": 2.0}),
    "nack-duplicate": ("send every feedback packet that reports missing packets `copies` "
                       "times", {"copies": 2}),
    "rtcp-silent": ("send no RTCP at all (clear the fault to resume)", {}),
    "rtcp-wrong-ssrc": ("send RTCP with another receiver SSRC", {"ssrc": 0xBAD5EED}),
    "rtcp-wrong-port": ("send RTCP from another UDP port than the one the sender sends to", {}),
    "rrtr-past": ("every receiver reference time is `ms` older than the newest one sent",
                  {"ms": 600}),
    "rtcp-malformed": ("every RTCP packet is malformed: `kind` truncated, short, version, "
                       "app-name (an APP not named CAST) or xr-length (a reference time "
                       "block of the wrong length)", {"kind": "truncated"}),
    # media control (the media namespace); `on` is the request type it
    # applies to, empty for every one
    "media-error": ("answer media requests with an error reply: `type` INVALID_REQUEST, "
                    "INVALID_PLAYER_STATE, LOAD_FAILED or LOAD_CANCELLED, with `custom` (JSON "
                    "text) as customData", {"type": "INVALID_REQUEST", "on": "",
                                            "custom": '{"scripted":true}'}),
    "media-hold": ("leave media requests unanswered", {"on": ""}),
    # remote display
    "answer": ("how the OFFER is answered: `mode` ok, reject, reject-no-error, port-zero, "
               "port-out-of-range, count-mismatch, video-only, audio-only, silent, not-json, "
               "wrong-type, wrong-seqnum", {"mode": "ok"}),
}

MALFORMED_RTCP = ("truncated", "short", "version", "app-name", "xr-length")
ANSWER_MODES = ("ok", "reject", "reject-no-error", "port-zero", "port-out-of-range",
                "count-mismatch", "video-only", "audio-only", "silent", "not-json",
                "wrong-type", "wrong-seqnum")

MEDIA_ERRORS = ("INVALID_REQUEST", "INVALID_PLAYER_STATE", "LOAD_FAILED", "LOAD_CANCELLED")

INJECTION_POINTS = ("connect", "auth", "status")

DEFAULTS = {
    "friendly_name": "Beamtide Stand-in",
    "device_id": "beamtide-stand-in-0",
    "model_name": "Stand-in Receiver",
    # Which committed anchor issues the device chain: 1 or 2.
    "anchor": 1,
    # The idle-screen application runs when nothing else does.
    "idle_screen": True,
    # Application ids that are not installed: LAUNCH gives NOT_FOUND and
    # availability APP_UNAVAILABLE. Every other id can be launched.
    "unavailable_apps": [],
    # Namespaces a launched application lists when the catalogue below does
    # not name them.
    "app_namespaces": ["urn:x-cast:com.skylet.cast.webrtc", "urn:x-cast:com.skylet.cast.media"],
    # appId -> {"displayName": ..., "namespaces": [...], "statusText": ...}
    "apps": {},
    # Messages on the receiver namespace are ignored until the sender has
    # sent CONNECT to "receiver-0", as a real receiver does.
    "require_connect": True,
    # Seconds between the receiver's own PINGs to each sender; 0: none.
    "ping_interval": 0.0,
    # Largest incoming frame body; a longer one closes the connection.
    "max_frame": 65536,
    "volume": {"level": 1.0, "muted": False},
    # Media streams known from the start (see media_plane/plane.py StreamConfig).
    "streams": [],
    # Whether the receiver's RTCP carries a reference time report and the
    # event log.
    "rtcp_rrtr": True,
    "rtcp_event_log": True,
    # An OFFER that breaks the rules is answered with a rejection (false: it
    # is answered as the "answer" fault says, its problems only logged).
    "strict_offer": True,
}


class ScenarioError(ValueError):
    pass


class Fault(dict):
    """A switched-on fault's parameters; true even when it has none."""

    def __bool__(self):
        return True


def _convert(text, default):
    if isinstance(default, bool):
        return text.lower() in ("1", "true", "yes", "on")
    if isinstance(default, int):
        return int(text)
    if isinstance(default, float):
        return float(text)
    return text


def parse_fault(spec: str):
    """`NAME[=VALUE][,KEY=VALUE...]` -> (name, params)."""
    parts = spec.split(",")
    head, _, value = parts[0].partition("=")
    name = head.strip()
    if name not in FAULTS:
        raise ScenarioError("unknown fault %r (known: %s)" % (name, ", ".join(sorted(FAULTS))))
    defaults = FAULTS[name][1]
    params = {}
    if value:
        if not defaults:
            raise ScenarioError("fault %s takes no value" % name)
        first = next(iter(defaults))
        params[first] = _convert(value, defaults[first])
    for item in parts[1:]:
        k, eq, v = item.partition("=")
        k = k.strip()
        if not eq:
            raise ScenarioError("fault parameter %r needs a value" % item)
        if k == "conns":
            params[k] = int(v)
        elif k in defaults:
            params[k] = _convert(v, defaults[k])
        else:
            raise ScenarioError("fault %s has no parameter %r" % (name, k))
    return name, params


class Scenario:
    """Settings plus the active faults. Thread-safe: sessions read it while
    the control channel changes faults."""

    def __init__(self, settings=None, faults=None):
        self.settings = json.loads(json.dumps(DEFAULTS))
        for k, v in (settings or {}).items():
            if k not in DEFAULTS:
                raise ScenarioError("unknown scenario setting %r" % k)
            self.settings[k] = v
        self._lock = threading.Lock()
        self._faults = {}
        for name, params in (faults or {}).items():
            self.set_fault(name, params)

    @classmethod
    def from_sources(cls, scenario_file=None, fault_specs=(), overrides=None):
        settings, faults = {}, {}
        if scenario_file:
            with open(scenario_file, encoding="utf-8") as f:
                data = json.load(f)
            faults.update(data.pop("faults", {}) or {})
            settings.update(data)
        for spec in fault_specs:
            name, params = parse_fault(spec)
            faults[name] = params
        settings.update({k: v for k, v in (overrides or {}).items() if v is not None})
        return cls(settings, faults)

    def __getitem__(self, key):
        return self.settings[key]

    def set_fault(self, name, params=None):
        if name not in FAULTS:
            raise ScenarioError("unknown fault %r" % name)
        merged = dict(FAULTS[name][1])
        for k, v in (params or {}).items():
            if k != "conns" and k not in merged:
                raise ScenarioError("fault %s has no parameter %r" % (name, k))
            merged[k] = v
        if "at" in merged and merged["at"] not in INJECTION_POINTS:
            raise ScenarioError("fault %s: `at` must be one of %s" % (name, INJECTION_POINTS))
        if name == "rtcp-malformed" and merged["kind"] not in MALFORMED_RTCP:
            raise ScenarioError("fault rtcp-malformed: `kind` must be one of %s"
                                % (MALFORMED_RTCP,))
        if name == "media-error" and merged["type"] not in MEDIA_ERRORS:
            raise ScenarioError("fault media-error: `type` must be one of %s" % (MEDIA_ERRORS,))
        if name == "answer" and merged["mode"] not in ANSWER_MODES:
            raise ScenarioError("fault answer: `mode` must be one of %s" % (ANSWER_MODES,))
        if name in ("rtp-drop", "rtp-drop-packets") and merged["kind"] not in (
                "audio", "video", "all"):
            raise ScenarioError("fault %s: `kind` is audio, video or all" % name)
        with self._lock:
            self._faults[name] = merged

    def clear_fault(self, name=None):
        with self._lock:
            if name is None:
                self._faults.clear()
            else:
                self._faults.pop(name, None)

    def fault(self, name, conn=None):
        """The fault's parameters when it applies to connection number
        `conn` (1-based; None: regardless of connection), else None."""
        with self._lock:
            params = self._faults.get(name)
        if params is None:
            return None
        limit = params.get("conns")
        if conn is not None and limit is not None and conn > limit:
            return None
        return Fault(params)

    def active_faults(self):
        with self._lock:
            return {k: dict(v) for k, v in self._faults.items()}
