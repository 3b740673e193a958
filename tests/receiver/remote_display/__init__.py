"""Remote display (an extension of receiver.py): the mirroring application's
OFFER/ANSWER on "urn:x-cast:com.skylet.cast.webrtc".

Any launched application whose namespaces include the remote-display one
takes OFFERs addressed to its transport id; by default every launched
application lists it. An accepted OFFER configures the media plane (before
the ANSWER goes out), and the ANSWER names the media plane's UDP port. How
the OFFER is answered is the fault "answer" (mode ok, reject, ...).
"""

from remote_display.namespace import RemoteDisplayNamespace


def start(receiver, args):
    receiver.add_namespace(RemoteDisplayNamespace(receiver))
    return None
