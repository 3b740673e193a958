"""DNS-SD advertising of the stand-in receiver (--advertise).

With --advertise the receiver announces itself over multicast DNS as an
instance of "_skyletcast._tcp" in "local" on the network of --host, with the
TXT values a sender's scanner reads:

  id  the scenario's device id          ve  --advertise-version (05)
  fn  the friendly name                 md  the model name
  ca  5 (video and audio output)        st  0 (nobody is casting)
  ic  /setup/icon.png                   rs  --advertise-status-text, by default
                                            the model name (what the idle screen
                                            shows); none for a version of 3 or
                                            lower unless given

A version above 3 with a status text lets a scanner announce the receiver
from the record alone; 3 or lower makes it connect first (the legacy check).
Leaving sends goodbye packets. A --host of 0.0.0.0 announces every IPv4
address of the host on every interface. Runs on python3-zeroconf's own
thread; independent of the rest of the receiver.
"""

import socket

SERVICE_TYPE = "_skyletcast._tcp.local."
ICON_PATH = "/setup/icon.png"
CAPABILITIES = "5"


def add_arguments(parser):
    group = parser.add_argument_group("DNS-SD advertising")
    group.add_argument("--advertise", action="store_true",
                       help="announce the receiver over multicast DNS (python3-zeroconf)")
    group.add_argument("--advertise-version", default="05", metavar="VE",
                       help='TXT "ve"; 3 or lower makes senders check the receiver first')
    group.add_argument("--advertise-status-text", metavar="RS",
                       help='TXT "rs"; default: the model name, none when "ve" is 3 or lower')
    group.add_argument("--advertise-instance", metavar="NAME",
                       help="DNS-SD instance name; default: the friendly name")


def _version_number(text):
    digits = ""
    for c in text.strip():
        if not c.isdigit():
            break
        digits += c
    return int(digits) if digits else 0


def txt_values(settings, args):
    """The TXT record as a dict, from the scenario's settings and the options."""
    values = {
        "id": settings["device_id"],
        "ve": args.advertise_version,
        "fn": settings["friendly_name"],
        "md": settings["model_name"],
        "ca": CAPABILITIES,
        "st": "0",
        "ic": ICON_PATH,
    }
    status_text = args.advertise_status_text
    if status_text is None and _version_number(args.advertise_version) > 3:
        status_text = settings["model_name"]
    if status_text is not None:
        values["rs"] = status_text
    return values


class Advertiser:
    def __init__(self, receiver, args):
        from zeroconf import InterfaceChoice, IPVersion, ServiceInfo, Zeroconf
        from zeroconf import get_all_addresses

        settings = receiver.scenario
        if args.host in ("0.0.0.0", ""):
            addresses = [a for a in get_all_addresses() if not a.startswith("127.")]
            interfaces = InterfaceChoice.All
        else:
            addresses = [args.host]
            interfaces = [args.host]
        if not addresses:
            raise RuntimeError("advertise: no IPv4 address to announce")
        instance = args.advertise_instance or settings["friendly_name"]
        host = "beamtide-receiver-%d.local." % receiver.port
        self.info = ServiceInfo(
            SERVICE_TYPE,
            "%s.%s" % (instance, SERVICE_TYPE),
            port=receiver.port,
            properties=txt_values(settings, args),
            server=host,
            addresses=[socket.inet_aton(a) for a in addresses],
        )
        self.zc = Zeroconf(interfaces=interfaces, ip_version=IPVersion.V4Only)
        self.zc.register_service(self.info, allow_name_change=True)

    def stop(self):
        """Sends the goodbye and ends advertising; idempotent."""
        if self.zc is None:
            return
        zc, self.zc = self.zc, None
        try:
            zc.unregister_service(self.info)
        finally:
            zc.close()

    # The receiver vanishing (the control op "power-off") ends advertising too.
    power_off = stop


def start(receiver, args):
    if not args.advertise:
        return None
    return Advertiser(receiver, args)
