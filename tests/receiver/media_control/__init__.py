"""Media control (an extension of receiver.py): the media namespace
"urn:x-cast:com.skylet.cast.media" of the running application (LOAD, PLAY,
PAUSE, SEEK, STOP, SET_VOLUME, EDIT_TRACKS_INFO, GET_STATUS and the QUEUE_*
commands), answered with MEDIA_STATUS or an error reply.

Control commands:
  {"op": "media-push-status"}            unsolicited MEDIA_STATUS (request id 0)
  {"op": "media-hostile", "kind": K}     a hostile payload (media_control/hostile.py)
Both answer {"senders": N}, how many senders it went to.
"""

from media_control.namespace import MediaControlNamespace


class MediaControlExtension:
    def __init__(self, receiver):
        self.namespace = MediaControlNamespace(receiver)
        receiver.add_namespace(self.namespace)

    def commands(self):
        return {"media-push-status": lambda command: {"senders": self.namespace.push_status()},
                "media-hostile": lambda command: {
                    "senders": self.namespace.push_hostile(command.get("kind"))}}


def start(receiver, args):
    return MediaControlExtension(receiver)
