"""The media player of one running application: the state behind the
media namespace's MEDIA_STATUS, changed by the sender's commands.

Pure state, no I/O: `MediaPlayer.handle(payload)` carries out one command
and returns the status object to answer with (None: no media session), or
raises `MediaError` with the error reply's type and reason. The caller
holds the receiver's lock.
"""

import math

# Every command bit a sender may ask about (pause, seek, volume, mute, skip
# forward/backward, queue next/previous, shuffle, repeat ...).
SUPPORTED_MEDIA_COMMANDS = 4095
REPEAT_MODES = ("REPEAT_OFF", "REPEAT_SINGLE", "REPEAT_ALL", "REPEAT_ALL_AND_SHUFFLE")
RESUME_STATES = {"PLAYBACK_START": "PLAYING", "PLAYBACK_PAUSE": "PAUSED"}


class MediaError(Exception):
    def __init__(self, kind, reason):
        super().__init__("%s %s" % (kind, reason))
        self.kind = kind
        self.reason = reason


def _invalid(reason="INVALID_PARAMS"):
    return MediaError("INVALID_REQUEST", reason)


def _is_number(value):
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value))


def _is_id(value):
    return isinstance(value, int) and not isinstance(value, bool) and value > 0


def _valid_media(media):
    return (isinstance(media, dict) and isinstance(media.get("contentId"), str)
            and media["contentId"] != "")


class MediaPlayer:
    def __init__(self, session_numbers, volume):
        self._session_numbers = session_numbers  # shared: ids are unique per receiver
        self.session_id = 0  # no media session yet
        self.state = "IDLE"
        self.idle_reason = None
        self.current_time = 0.0
        self.volume = dict(volume)
        self.media = None
        self.items = []
        self.current_item_id = 0
        self.repeat_mode = "REPEAT_OFF"
        self.active_track_ids = None
        self.text_track_style = None
        self._next_item_id = 1

    # --- the status -----------------------------------------------------------

    def status(self):
        """The status object, or None without a media session."""
        if self.session_id == 0:
            return None
        status = {
            "mediaSessionId": self.session_id,
            "playerState": self.state,
            "playbackRate": 1 if self.state == "PLAYING" else 0,
            "currentTime": self.current_time,
            "supportedMediaCommands": SUPPORTED_MEDIA_COMMANDS,
            "volume": dict(self.volume),
            "currentItemId": self.current_item_id,
            "repeatMode": self.repeat_mode,
            "items": [dict(i) for i in self.items],
        }
        if self.state == "IDLE" and self.idle_reason:
            status["idleReason"] = self.idle_reason
        if self.media is not None:
            status["media"] = self.media
        if self.active_track_ids is not None:
            status["activeTrackIds"] = list(self.active_track_ids)
        return status

    # --- commands -------------------------------------------------------------

    def handle(self, payload):
        kind = payload.get("type")
        if kind == "GET_STATUS":
            return self.status()
        if kind == "LOAD":
            return self._load(payload)
        if kind == "QUEUE_LOAD":
            return self._queue_load(payload)
        handler = {
            "PLAY": self._play, "PAUSE": self._pause, "SEEK": self._seek, "STOP": self._stop,
            "SET_VOLUME": self._set_volume, "EDIT_TRACKS_INFO": self._edit_tracks,
            "QUEUE_INSERT": self._queue_insert, "QUEUE_UPDATE": self._queue_update,
            "QUEUE_REMOVE": self._queue_remove, "QUEUE_REORDER": self._queue_reorder,
        }.get(kind)
        if handler is None:
            raise _invalid("INVALID_COMMAND")
        session = payload.get("mediaSessionId")
        if self.session_id == 0 or session != self.session_id:
            raise _invalid("INVALID_MEDIA_SESSION_ID")
        handler(payload)
        return self.status()

    def _new_item(self, item):
        item = dict(item)
        item["itemId"] = self._next_item_id
        self._next_item_id += 1
        item.setdefault("autoplay", True)
        item.setdefault("startTime", 0)
        item.setdefault("preloadTime", 0)
        return item

    def _begin_session(self, items, start_index, autoplay, position):
        self.session_id = next(self._session_numbers)
        self.items = items
        current = items[start_index]
        self.current_item_id = current["itemId"]
        self.media = current["media"]
        self.state = "PLAYING" if autoplay else "PAUSED"
        self.idle_reason = None
        self.current_time = float(position)

    def _load(self, payload):
        media = payload.get("media")
        if not _valid_media(media):
            raise _invalid()
        position = payload.get("currentTime", 0)
        autoplay = payload.get("autoplay", True)
        if not _is_number(position) or not isinstance(autoplay, bool):
            raise _invalid()
        ids = payload.get("activeTrackIds")
        self.active_track_ids = ids if isinstance(ids, list) else None
        item = self._new_item({"media": media, "autoplay": autoplay, "startTime": position})
        self.repeat_mode = "REPEAT_OFF"
        self._begin_session([item], 0, autoplay, position)
        return self.status()

    def _checked_items(self, items):
        if not isinstance(items, list) or not items or not all(
                isinstance(i, dict) and _valid_media(i.get("media")) for i in items):
            raise _invalid()
        return [self._new_item(i) for i in items]

    def _queue_load(self, payload):
        items = self._checked_items(payload.get("items"))
        start = payload.get("startIndex", 0)
        if not isinstance(start, int) or isinstance(start, bool) or not 0 <= start < len(items):
            raise _invalid()
        mode = payload.get("repeatMode", "REPEAT_OFF")
        if mode not in REPEAT_MODES:
            raise _invalid()
        self.repeat_mode = mode
        self.active_track_ids = None
        self._begin_session(items, start, items[start].get("autoplay", True),
                            items[start].get("startTime", 0))
        return self.status()

    def _require_media(self):
        if self.state == "IDLE" or self.media is None:
            raise MediaError("INVALID_PLAYER_STATE", "NO_MEDIA")

    def _play(self, payload):
        self._require_media()
        self.state = "PLAYING"

    def _pause(self, payload):
        self._require_media()
        self.state = "PAUSED"

    def _seek(self, payload):
        self._require_media()
        position = payload.get("currentTime")
        resume = payload.get("resumeState")
        if not _is_number(position) or position < 0 or (
                resume is not None and resume not in RESUME_STATES):
            raise _invalid()
        self.current_time = float(position)
        if resume is not None:
            self.state = RESUME_STATES[resume]

    def _stop(self, payload):
        self._require_media()
        self.state = "IDLE"
        self.idle_reason = "CANCELLED"
        self.media = None
        self.items = []
        self.current_item_id = 0
        self.current_time = 0.0

    def _set_volume(self, payload):
        volume = payload.get("volume")
        if not isinstance(volume, dict):
            raise _invalid()
        level, muted = volume.get("level"), volume.get("muted")
        if (level is None and muted is None) or (
                level is not None and (not _is_number(level) or not 0 <= level <= 1)) or (
                muted is not None and not isinstance(muted, bool)):
            raise _invalid()
        if level is not None:
            self.volume["level"] = float(level)
        if muted is not None:
            self.volume["muted"] = muted

    def _edit_tracks(self, payload):
        ids = payload.get("activeTrackIds")
        style = payload.get("textTrackStyle")
        if ids is None and style is None:
            raise _invalid()
        if ids is not None:
            if not isinstance(ids, list) or not all(_is_id(i) or i == 0 for i in ids):
                raise _invalid()
            self.active_track_ids = ids
        if style is not None:
            if not isinstance(style, dict):
                raise _invalid()
            self.text_track_style = style

    def _index(self, item_id):
        for n, item in enumerate(self.items):
            if item["itemId"] == item_id:
                return n
        return None

    def _queue_insert(self, payload):
        items = self._checked_items(payload.get("items"))
        before = payload.get("insertBefore")
        if before is None:
            at = len(self.items)
        else:
            at = self._index(before) if _is_id(before) else None
            if at is None:
                raise _invalid()
        self.items[at:at] = items

    def _jump_to(self, index):
        item = self.items[index]
        self.current_item_id = item["itemId"]
        self.media = item["media"]
        self.current_time = float(item.get("startTime", 0))

    def _queue_update(self, payload):
        items = payload.get("items")
        if items is not None:
            if not isinstance(items, list):
                raise _invalid()
            for update in items:
                at = self._index(update.get("itemId")) if isinstance(update, dict) else None
                if at is None:
                    raise _invalid()
                self.items[at].update(update)
        mode = payload.get("repeatMode")
        if mode is not None:
            if mode not in REPEAT_MODES:
                raise _invalid()
            self.repeat_mode = mode
        if "currentItemId" in payload:
            at = self._index(payload["currentItemId"]) if _is_id(payload["currentItemId"]) else None
            if at is None:
                raise _invalid()
            self._jump_to(at)
        if "jump" in payload:
            jump = payload["jump"]
            at = self._index(self.current_item_id)
            if not isinstance(jump, int) or isinstance(jump, bool) or at is None:
                raise _invalid()
            target = at + jump
            if not 0 <= target < len(self.items):
                raise _invalid()
            self._jump_to(target)

    def _checked_ids(self, ids):
        if not isinstance(ids, list) or not all(_is_id(i) for i in ids):
            raise _invalid()
        return ids

    def _queue_remove(self, payload):
        ids = set(self._checked_ids(payload.get("itemIds")))
        current = self._index(self.current_item_id)
        self.items = [i for i in self.items if i["itemId"] not in ids]
        if self.current_item_id in ids:
            if self.items:
                self._jump_to(min(current, len(self.items) - 1))
            else:
                self._stop(payload)
                self.idle_reason = "FINISHED"

    def _queue_reorder(self, payload):
        ids = self._checked_ids(payload.get("itemIds"))
        if any(self._index(i) is None for i in ids):
            raise _invalid()
        before = payload.get("insertBefore")
        if before is not None and (not _is_id(before) or self._index(before) is None
                                   or before in ids):
            raise _invalid()
        moved = [self.items[self._index(i)] for i in ids]
        rest = [i for i in self.items if i["itemId"] not in ids]
        at = len(rest)
        if before is not None:
            at = next(n for n, i in enumerate(rest) if i["itemId"] == before)
        self.items = rest[:at] + moved + rest[at:]
