"""Checks a remote-display OFFER and turns its streams into media-plane
configurations.

An OFFER is {"type": "OFFER", "seqNum": N, "offer": {"supportedStreams":
[...]}}, the audio stream (16 members) and the video stream (17 members):

  both   index, type ("audio_source" | "video_source"), codecName ("aac" |
         "h264"), rtpExtensions (["adaptive_playout_delay"]), rtpProfile
         ("cast"), rtpPayloadType, ssrc, targetDelay (ms), aesKey and
         aesIvMask (32 upper-case hexadecimal digits), timeBase,
         receiverRtcpEventLog (true), receiverRtcpDscp (46)
  audio  sampleRate (44100 | 48000), bitRate, channels; timeBase "1/<rate>"
  video  maxFrameRate ("N/D"), maxBitRate, profile, resolutions
         ([{"width", "height"}]); timeBase "1/90000"

`check` returns (problems, notes, streams): a problem breaks a rule the
sender must keep; a note is something unexpected but harmless (an unknown
member).
"""

import re

from media_plane.plane import ConfigError, StreamConfig

HEX32 = re.compile(r"^[0-9A-F]{32}$")
RATIONAL = re.compile(r"^[1-9][0-9]*/[1-9][0-9]*$")
TARGET_DELAYS = (25, 50, 100, 400)
COMMON = ("index", "type", "codecName", "rtpExtensions", "rtpProfile", "rtpPayloadType",
          "ssrc", "targetDelay", "aesKey", "aesIvMask", "timeBase",
          "receiverRtcpEventLog", "receiverRtcpDscp")
AUDIO = COMMON + ("sampleRate", "bitRate", "channels")
VIDEO = COMMON + ("maxFrameRate", "maxBitRate", "profile", "resolutions")
KIND_OF = {"audio_source": "audio", "video_source": "video"}
CODEC_OF = {"audio": "aac", "video": "h264"}


def _int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class OfferStream:
    """One accepted stream of the offer."""

    def __init__(self, index, config, extensions):
        self.index = index
        self.config = config
        self.extensions = extensions


def check(payload):
    problems, notes, streams = [], [], []
    if payload.get("type") != "OFFER":
        problems.append("type is %r, not \"OFFER\"" % (payload.get("type"),))
    if not _int(payload.get("seqNum")):
        problems.append("seqNum is not an integer")
    offer = payload.get("offer")
    supported = offer.get("supportedStreams") if isinstance(offer, dict) else None
    if not isinstance(supported, list) or not supported:
        problems.append("offer.supportedStreams is not a non-empty array")
        return problems, notes, streams
    seen_kinds, seen_indexes, seen_ssrcs = set(), set(), set()
    for position, s in enumerate(supported):
        where = "stream %d" % position
        if not isinstance(s, dict):
            problems.append("%s is not an object" % where)
            continue
        before = len(problems)
        kind = KIND_OF.get(s.get("type")) if isinstance(s.get("type"), str) else None
        if kind is None:
            problems.append("%s: type %r is neither audio_source nor video_source"
                            % (where, s.get("type")))
            continue
        expected = AUDIO if kind == "audio" else VIDEO
        for member in expected:
            if member not in s:
                problems.append("%s: %s missing" % (where, member))
        for member in s:
            if member not in expected:
                notes.append("%s: unknown member %s" % (where, member))
        if kind in seen_kinds:
            problems.append("%s: a second %s stream" % (where, kind))
        seen_kinds.add(kind)
        index = s.get("index")
        if not _int(index) or index < 0:
            problems.append("%s: index %r is not a non-negative integer" % (where, index))
        elif index in seen_indexes:
            problems.append("%s: index %d used twice" % (where, index))
        else:
            seen_indexes.add(index)
        if s.get("codecName") != CODEC_OF[kind]:
            problems.append("%s: codecName %r, expected %r" % (where, s.get("codecName"),
                                                               CODEC_OF[kind]))
        if s.get("rtpProfile") != "cast":
            problems.append("%s: rtpProfile %r, expected \"cast\"" % (where, s.get("rtpProfile")))
        pt = s.get("rtpPayloadType")
        if not _int(pt) or not 0 <= pt <= 127:
            problems.append("%s: rtpPayloadType %r is not 0..127" % (where, pt))
        ssrc = s.get("ssrc")
        if not _int(ssrc) or not 0 < ssrc <= 0xFFFFFFFF:
            problems.append("%s: ssrc %r is not a non-zero 32-bit number" % (where, ssrc))
        elif ssrc in seen_ssrcs:
            problems.append("%s: ssrc %d used twice" % (where, ssrc))
        else:
            seen_ssrcs.add(ssrc)
        delay = s.get("targetDelay")
        if not _int(delay) or delay not in TARGET_DELAYS:
            problems.append("%s: targetDelay %r is not one of %s" % (where, delay, TARGET_DELAYS))
        for member in ("aesKey", "aesIvMask"):
            value = s.get(member)
            if not isinstance(value, str) or not HEX32.match(value):
                problems.append("%s: %s is not 32 upper-case hexadecimal digits" % (where, member))
        extensions = s.get("rtpExtensions")
        if not isinstance(extensions, list) or not all(isinstance(e, str) for e in extensions):
            problems.append("%s: rtpExtensions is not an array of strings" % where)
            extensions = []
        if s.get("receiverRtcpEventLog") is not True:
            problems.append("%s: receiverRtcpEventLog is not true" % where)
        if not _int(s.get("receiverRtcpDscp")):
            problems.append("%s: receiverRtcpDscp is not an integer" % where)
        rate = 90000
        if kind == "audio":
            rate = s.get("sampleRate")
            if rate not in (44100, 48000) or not _int(rate):
                problems.append("%s: sampleRate %r is not 44100 or 48000" % (where, rate))
                rate = 48000
            if s.get("timeBase") != "1/%d" % rate:
                problems.append("%s: timeBase %r, expected \"1/%d\"" % (where, s.get("timeBase"),
                                                                      rate))
            channels = s.get("channels")
            if not _int(channels) or not 1 <= channels <= 8:
                problems.append("%s: channels %r" % (where, channels))
            if not _int(s.get("bitRate")) or s.get("bitRate") <= 0:
                problems.append("%s: bitRate %r" % (where, s.get("bitRate")))
        else:
            if s.get("timeBase") != "1/90000":
                problems.append("%s: timeBase %r, expected \"1/90000\"" % (where, s.get("timeBase")))
            fps = s.get("maxFrameRate")
            if not isinstance(fps, str) or not RATIONAL.match(fps):
                problems.append("%s: maxFrameRate %r is not N/D" % (where, fps))
            if not _int(s.get("maxBitRate")) or s.get("maxBitRate") <= 0:
                problems.append("%s: maxBitRate %r" % (where, s.get("maxBitRate")))
            if not isinstance(s.get("profile"), str):
                problems.append("%s: profile is not a string" % where)
            resolutions = s.get("resolutions")
            if (not isinstance(resolutions, list) or not resolutions or not all(
                    isinstance(r, dict) and _int(r.get("width")) and _int(r.get("height"))
                    and r["width"] > 0 and r["height"] > 0 for r in resolutions)):
                problems.append("%s: resolutions is not a list of {width, height}" % where)
        if len(problems) > before:
            continue
        try:
            config = StreamConfig(kind, ssrc, (ssrc + 1) & 0xFFFFFFFF or 1, pt,
                                  s["aesKey"], s["aesIvMask"], rate, delay)
        except ConfigError as e:
            problems.append("%s: %s" % (where, e))
            continue
        streams.append(OfferStream(index, config, extensions))
    # Receiver SSRCs must not collide with any sender SSRC of the offer.
    taken = set(seen_ssrcs)
    for st in streams:
        r = st.config.receiver_ssrc
        while r in taken or r == 0:
            r = (r + 1) & 0xFFFFFFFF
        st.config.receiver_ssrc = r
        taken.add(r)
    return problems, notes, streams
