"""The control plane: one module per namespace of the receiver platform.

Each module has one `server.Namespace` subclass; `handlers(receiver)` lists
them all, in the order they are registered."""

import json


def parse_object(text):
    """The payload as a JSON object, or None when it is not one."""
    if text is None:
        return None
    try:
        value = json.loads(text)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def dumps(obj):
    """Compact JSON, as the sender writes it."""
    return json.dumps(obj, separators=(",", ":"))


def handlers(receiver):
    from control import connection, deviceauth, heartbeat, receiver_control
    return [connection.ConnectionNamespace(receiver),
            heartbeat.HeartbeatNamespace(receiver),
            deviceauth.DeviceAuthNamespace(receiver),
            receiver_control.ReceiverControlNamespace(receiver)]
