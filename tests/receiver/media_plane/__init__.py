"""The media plane of the stand-in receiver (an extension of receiver.py):
RTP and RTCP on one UDP port.

    --media-port PORT     UDP port (0: a free one; default 0)
    --media-dir DIR       where the .h264/.aac files and summary.json go
                          (default: a folder in the receiver's temporary folder)
    --stream SPEC         one stream, repeatable:
                          KIND,ssrc=N,receiver_ssrc=N[,payload_type=N]
                          [,aes_key=HEX,aes_iv_mask=HEX][,rate=N][,target_delay_ms=N]

It prints "media <port>" before the receiver's "listening <port>". Streams
also come from the scenario's "streams" (a list of objects with the same
fields), the control command "media-configure" and an accepted OFFER (the
remote-display extension). Control commands: "media-summary" (with
"frames": false, the per-frame lists are left out), "media-configure"
{"streams": [...]}.
"""

import os

from media_plane.plane import ConfigError, MediaPlane, StreamConfig


def add_arguments(parser):
    group = parser.add_argument_group("media plane (RTP/RTCP over UDP)")
    group.add_argument("--media-port", type=int, default=0, metavar="PORT",
                       help="UDP port of the media plane; 0 lets the system choose")
    group.add_argument("--media-dir", metavar="DIR",
                       help="folder for the received .h264/.aac and summary.json")
    group.add_argument("--stream", action="append", default=[], metavar="SPEC",
                       help="a stream: KIND,ssrc=N,receiver_ssrc=N[,payload_type=N]"
                            "[,aes_key=HEX,aes_iv_mask=HEX][,rate=N][,target_delay_ms=N]")


class MediaExtension:
    def __init__(self, receiver, args, workdir):
        directory = args.media_dir or os.path.join(workdir, "media")
        self.plane = MediaPlane(receiver.scenario, receiver.log, args.host, args.media_port,
                                directory)
        configs = [StreamConfig.from_dict(d) for d in receiver.scenario["streams"]]
        configs += [StreamConfig.from_spec(s) for s in args.stream]
        if configs:
            self.plane.configure(configs, reason="start")
        self.plane.start()
        receiver.media_plane = self.plane
        print("media %d" % self.plane.port, flush=True)

    def commands(self):
        return {"media-summary": lambda command: self.plane.summary(
                    frames=command.get("frames", True) is not False),
                "media-configure": self._configure}

    def _configure(self, command):
        streams = command.get("streams")
        if not isinstance(streams, list):
            raise ConfigError("media-configure needs a list of streams")
        return {"streams": self.plane.configure([StreamConfig.from_dict(d) for d in streams])}

    def power_off(self):
        self.plane.power_off()

    def stop(self):
        self.plane.stop()


def start(receiver, args):
    return MediaExtension(receiver, args, receiver.workdir)
