"""Hostile media payloads: what a broken or malicious receiver could send a
sender on the media namespace. Each kind makes one payload (text) from the
player's current media session id; all go out with request id 0 unless the
kind is about request ids.
"""

import json

DEPTH_ACCEPTED = 200  # nesting a sender's JSON reader still takes
DEPTH_REFUSED = 400   # nesting beyond what a sender should parse
HUGE_ITEMS = 3500


def _nested(depth):
    return "[" * depth + "]" * depth


def _status(session, **fields):
    status = {"mediaSessionId": session}
    status.update(fields)
    return json.dumps({"type": "MEDIA_STATUS", "requestId": 0, "status": [status]},
                      separators=(",", ":"))


def _make(kind, session):
    if kind == "status-not-object":
        return json.dumps({"type": "MEDIA_STATUS", "requestId": 0, "status": [5, "x", None]})
    if kind == "status-not-array":
        return json.dumps({"type": "MEDIA_STATUS", "requestId": 0, "status": {"a": 1}})
    if kind == "wrong-types":
        return _status(str(session), playerState=2, idleReason=[], playbackRate="fast",
                       currentTime={"t": 1}, supportedMediaCommands="all", volume=[0.5],
                       activeTrackIds="1,2", media=["contentId"], currentItemId="1",
                       preloadedItemId=True, loadingItemId=None, items="many",
                       repeatMode=3)
    if kind == "huge-items":
        # As many items as fit in one frame under the sender's 64 KiB limit.
        return _status(session, playerState="PLAYING", currentItemId=1,
                       items=[{"itemId": n + 1} for n in range(HUGE_ITEMS)])
    if kind == "deep-custom-data":
        return _status(session, customData="@NESTED@").replace(
            '"@NESTED@"', _nested(DEPTH_ACCEPTED))
    if kind == "too-deep":
        return _status(session, customData="@NESTED@").replace(
            '"@NESTED@"', _nested(DEPTH_REFUSED))
    if kind == "unknown-enums":
        return _status(session, playerState="DANCING", idleReason="BORED",
                       repeatMode="SOMETIMES",
                       media={"contentId": "a", "streamType": "HOLOGRAPHIC",
                              "tracks": [{"trackId": 1, "type": "SMELL", "subtype": "X"}],
                              "textTrackStyle": {"edgeType": "GLOW", "fontStyle": "WIGGLY",
                                                 "windowColor": "#12ZZZZZZ"}})
    if kind == "unknown-item-ids":
        return _status(session, playerState="PLAYING", currentItemId=999999,
                       preloadedItemId=888888, loadingItemId=777777,
                       items=[{"itemId": 999999}, {"itemId": 2 ** 64 - 1}, {"itemId": -5},
                              {"itemId": 0}, {"itemId": 999999}])
    if kind == "other-session":
        return _status(session + 1000, playerState="PAUSED", currentTime=1)
    if kind == "negative-times":
        return _status(session, playerState="PLAYING", currentItemId=1,
                       items=[{"itemId": 1, "startTime": -5, "playbackDuration": -1,
                               "preloadTime": -2, "media": {"contentId": "a"}}])
    if kind == "subtitles-without-language":
        return _status(session, media={"contentId": "a", "tracks": [
            {"trackId": 1, "type": "TEXT", "subtype": "SUBTITLES"}]})
    if kind == "tracks-not-array":
        return _status(session, media={"contentId": "a", "tracks": {"trackId": 1},
                                       "metadata": {"images": "none"}})
    if kind == "huge-numbers":
        return _status(session, playbackRate=1e308, currentTime=-1e308,
                       volume={"level": 1e308, "muted": 2}, supportedMediaCommands=2 ** 70,
                       currentItemId=2 ** 70)
    if kind == "not-json":
        return "MEDIA_STATUS {"
    if kind == "array-payload":
        return json.dumps([{"type": "MEDIA_STATUS", "status": []}])
    if kind == "error-without-request":
        return json.dumps({"type": "INVALID_PLAYER_STATE", "requestId": "7",
                           "customData": {"a": [1, 2]}})
    raise ValueError("unknown hostile payload %r (known: %s)" % (kind, ", ".join(KINDS)))


KINDS = ("status-not-object", "status-not-array", "wrong-types", "huge-items",
         "deep-custom-data", "too-deep", "unknown-enums", "unknown-item-ids", "other-session",
         "negative-times", "subtitles-without-language", "tracks-not-array", "huge-numbers",
         "not-json", "array-payload", "error-without-request")


def payload(kind, session):
    return _make(kind, session)
