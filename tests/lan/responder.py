"""Scripted mDNS responder for the namespace LAN, run on the receiver side.

Reads one JSON command per line on standard input and answers one JSON line
on standard output ({"ok": true} or {"ok": false, "error": "..."}). Commands:

  {"op": "publish", "name": N, "port": P, "txt": {...} | "txt_hex": H,
   "host_ttl": S}                       announce a service instance
  {"op": "update", "name": N, "txt": {...} | "txt_hex": H}
                                        change its TXT record
  {"op": "goodbye", "name": N}          withdraw it with goodbye packets
  {"op": "vanish", "name": N}           stop answering for it, no goodbye
  {"op": "restart"}                     a receiver killed and started again:
                                        no goodbyes, then a fresh responder
                                        (new sockets, empty cache) announces
                                        every instance it had once more
  {"op": "quit"}

TXT given as an object maps keys to text values; "txt_hex" is the raw wire
form in hexadecimal, for values that are not text or records that are broken.

Records carry the lifetimes real receivers give them: 4500 s for the pointer
and TXT records, 120 s for the service and address records. A daemon that
heard a receiver once keeps its pointer record for 75 minutes, which is what
the scanner must not take for a sign of life. "host_ttl" shortens the service
and address records' lifetime, so a test can watch them run out sooner.
"""

import asyncio
import json
import socket
import sys

from zeroconf import IPVersion, ServiceInfo
from zeroconf.asyncio import AsyncZeroconf

SERVICE_TYPE = "_skyletcast._tcp.local."
# Service (SRV) and address records.
HOST_TTL = 120
# Pointer and TXT records.
OTHER_TTL = 4500


def txt_bytes(command):
    if "txt_hex" in command:
        return bytes.fromhex(command["txt_hex"])
    out = b""
    for key, value in command.get("txt", {}).items():
        entry = (key + "=" + value).encode("utf-8")
        out += bytes([len(entry)]) + entry
    return out


class Responder:
    def __init__(self, address, host):
        self.address = address
        self.host = host
        self.zc = None
        self.infos = {}

    async def start(self):
        self.zc = AsyncZeroconf(interfaces=[self.address], ip_version=IPVersion.V4Only)

    def info_for(self, command, port, host_ttl=HOST_TTL):
        return ServiceInfo(
            SERVICE_TYPE,
            command["name"] + "." + SERVICE_TYPE,
            port=port,
            properties=txt_bytes(command),
            server=self.host + ".local.",
            addresses=[socket.inet_aton(self.address)],
            host_ttl=host_ttl,
            other_ttl=OTHER_TTL,
        )

    async def handle(self, command):
        op = command.get("op")
        name = command.get("name")
        # Each call returns the task that sends the announcements (or the
        # goodbyes); it is awaited too, so a command is answered once its
        # packets are out and a later command never races an announcement
        # still due (a goodbye overtaken by a late announcement would leave
        # the instance alive).
        if op == "publish":
            if name in self.infos:
                await (await self.zc.async_unregister_service(self.infos.pop(name)))
            host_ttl = int(command.get("host_ttl", HOST_TTL))
            if host_ttl < 1:
                raise ValueError("host_ttl must be a positive number of seconds")
            info = self.info_for(command, int(command["port"]), host_ttl)
            await (await self.zc.async_register_service(info, allow_name_change=False))
            self.infos[name] = info
        elif op == "update":
            old = self.infos[name]
            info = self.info_for(command, old.port, old.host_ttl)
            await (await self.zc.async_update_service(info))
            self.infos[name] = info
        elif op == "goodbye":
            await (await self.zc.async_unregister_service(self.infos.pop(name)))
        elif op == "vanish":
            # Drop the records from the registry without announcing it, as a
            # receiver that loses power would.
            self.zc.zeroconf.registry.async_remove(self.infos.pop(name))
        elif op == "restart":
            infos = list(self.infos.values())
            for info in infos:
                self.zc.zeroconf.registry.async_remove(info)
            self.infos = {}
            # Nothing is registered any more, so closing sends no goodbye.
            await self.zc.async_close()
            await self.start()
            for info in infos:
                await (await self.zc.async_register_service(info, allow_name_change=False))
                self.infos[info.name[: -len(SERVICE_TYPE) - 1]] = info
        elif op == "quit":
            return False
        else:
            raise ValueError("unknown op %r" % op)
        return True

    async def close(self):
        if self.zc is not None:
            await self.zc.async_close()


async def main():
    address, host = sys.argv[1], sys.argv[2]
    responder = Responder(address, host)
    await responder.start()
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    print(json.dumps({"ok": True, "ready": True}), flush=True)
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                keep_going = await responder.handle(json.loads(line))
                print(json.dumps({"ok": True}), flush=True)
            except Exception as error:  # reported to the test, never fatal
                keep_going = True
                print(json.dumps({"ok": False, "error": repr(error)}), flush=True)
            if not keep_going:
                break
    finally:
        await responder.close()


if __name__ == "__main__":
    asyncio.run(main())
