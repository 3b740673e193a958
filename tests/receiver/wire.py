"""The cast channel's wire format, written by hand from the record tables.

Deliberately independent of the project's .proto files and of any protobuf
library, so that a fault in the sender's codec is not mirrored here:

  * the protobuf wire primitives (varints, keys, length-delimited fields);
  * the cast message record (fields 1..7) and its two enumerations;
  * the device-authentication records (message, challenge, response, error);
  * the frame: a 4-byte big-endian body length, then the body.

Encoding writes every set field in field-number order (enumerations set to 0
included). Decoding is lenient like proto2 partial parsing: missing fields
read as their defaults, unknown fields are skipped; only bytes that are not a
record at all raise WireError.
"""

import struct
from dataclasses import dataclass, field
from typing import List, Optional

# Cast message record enumerations.
CASTV2_1_0 = 0
PAYLOAD_STRING = 0
PAYLOAD_BINARY = 1

# Device-authentication enumerations.
SIG_UNSPECIFIED = 0
SIG_RSASSA_PKCS1V15 = 1
SIG_RSASSA_PSS = 2
AUTH_ERROR_INTERNAL = 0
AUTH_ERROR_NO_TLS = 1
AUTH_ERROR_SIGNATURE_ALGORITHM_UNAVAILABLE = 2

# Wire types.
VARINT = 0
FIXED64 = 1
LENGTH_DELIMITED = 2
FIXED32 = 5

FRAME_HEADER = 4


class WireError(ValueError):
    """Bytes that are not a record."""


# --- primitives -------------------------------------------------------------

def encode_varint(value: int) -> bytes:
    if value < 0:
        value &= (1 << 64) - 1  # negative int64 as ten bytes, like protobuf
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def decode_varint(data: bytes, pos: int):
    """(value, next position); WireError when truncated or longer than 10 bytes."""
    result = 0
    shift = 0
    for i in range(10):
        if pos + i >= len(data):
            raise WireError("truncated varint")
        byte = data[pos + i]
        result |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return result & ((1 << 64) - 1), pos + i + 1
        shift += 7
    raise WireError("varint longer than 10 bytes")


def key(number: int, wire_type: int) -> bytes:
    return encode_varint((number << 3) | wire_type)


def varint_field(number: int, value: int) -> bytes:
    return key(number, VARINT) + encode_varint(value)


def bytes_field(number: int, value: bytes) -> bytes:
    return key(number, LENGTH_DELIMITED) + encode_varint(len(value)) + value


def iter_fields(data: bytes):
    """Yields (number, wire type, value): an int for varints and fixed
    fields, bytes for length-delimited ones. Groups are not records here."""
    pos = 0
    while pos < len(data):
        tag, pos = decode_varint(data, pos)
        number, wire_type = tag >> 3, tag & 7
        if number == 0:
            raise WireError("field number 0")
        if wire_type == VARINT:
            value, pos = decode_varint(data, pos)
        elif wire_type == FIXED64:
            if pos + 8 > len(data):
                raise WireError("truncated fixed64")
            value = struct.unpack_from("<Q", data, pos)[0]
            pos += 8
        elif wire_type == FIXED32:
            if pos + 4 > len(data):
                raise WireError("truncated fixed32")
            value = struct.unpack_from("<I", data, pos)[0]
            pos += 4
        elif wire_type == LENGTH_DELIMITED:
            length, pos = decode_varint(data, pos)
            if pos + length > len(data):
                raise WireError("truncated length-delimited field")
            value = bytes(data[pos:pos + length])
            pos += length
        else:
            raise WireError("unsupported wire type %d" % wire_type)
        yield number, wire_type, value


def _text(value: bytes) -> str:
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError as e:
        raise WireError("string field is not UTF-8") from e


# --- cast message record ----------------------------------------------------

@dataclass
class CastMessage:
    protocol_version: int = CASTV2_1_0
    source_id: str = ""
    destination_id: str = ""
    namespace: str = ""
    payload_type: int = PAYLOAD_STRING
    payload_utf8: Optional[str] = None
    payload_binary: Optional[bytes] = None

    @classmethod
    def text(cls, source, destination, namespace, payload: str):
        return cls(CASTV2_1_0, source, destination, namespace, PAYLOAD_STRING, payload_utf8=payload)

    @classmethod
    def binary(cls, source, destination, namespace, payload: bytes):
        return cls(CASTV2_1_0, source, destination, namespace, PAYLOAD_BINARY,
                   payload_binary=payload)

    def encode(self) -> bytes:
        out = bytearray()
        out += varint_field(1, self.protocol_version)
        out += bytes_field(2, self.source_id.encode("utf-8"))
        out += bytes_field(3, self.destination_id.encode("utf-8"))
        out += bytes_field(4, self.namespace.encode("utf-8"))
        out += varint_field(5, self.payload_type)
        if self.payload_utf8 is not None:
            out += bytes_field(6, self.payload_utf8.encode("utf-8"))
        if self.payload_binary is not None:
            out += bytes_field(7, self.payload_binary)
        return bytes(out)

    @classmethod
    def decode(cls, data: bytes) -> "CastMessage":
        m = cls()
        for number, wire_type, value in iter_fields(data):
            expect = {1: VARINT, 2: LENGTH_DELIMITED, 3: LENGTH_DELIMITED, 4: LENGTH_DELIMITED,
                      5: VARINT, 6: LENGTH_DELIMITED, 7: LENGTH_DELIMITED}.get(number)
            if expect is None:
                continue  # unknown field: skipped, as protobuf does
            if wire_type != expect:
                raise WireError("field %d has wire type %d" % (number, wire_type))
            if number == 1:
                m.protocol_version = value
            elif number == 2:
                m.source_id = _text(value)
            elif number == 3:
                m.destination_id = _text(value)
            elif number == 4:
                m.namespace = _text(value)
            elif number == 5:
                m.payload_type = value
            elif number == 6:
                m.payload_utf8 = _text(value)
            elif number == 7:
                m.payload_binary = value
        return m


# --- device authentication --------------------------------------------------

@dataclass
class AuthResponse:
    signature: bytes = b""
    client_auth_certificate: bytes = b""
    intermediate_certificates: List[bytes] = field(default_factory=list)
    signature_algorithm: Optional[int] = None

    def encode(self) -> bytes:
        out = bytearray()
        out += bytes_field(1, self.signature)
        out += bytes_field(2, self.client_auth_certificate)
        for der in self.intermediate_certificates:
            out += bytes_field(3, der)
        if self.signature_algorithm is not None:
            out += varint_field(4, self.signature_algorithm)
        return bytes(out)

    @classmethod
    def decode(cls, data: bytes) -> "AuthResponse":
        r = cls()
        for number, wire_type, value in iter_fields(data):
            if number in (1, 2, 3) and wire_type != LENGTH_DELIMITED:
                raise WireError("response field %d has wire type %d" % (number, wire_type))
            if number == 1:
                r.signature = value
            elif number == 2:
                r.client_auth_certificate = value
            elif number == 3:
                r.intermediate_certificates.append(value)
            elif number == 4 and wire_type == VARINT:
                r.signature_algorithm = value
        return r


@dataclass
class DeviceAuthMessage:
    # A challenge is its optional signature algorithm; None inside a present
    # challenge means "not set". `has_challenge` tells presence apart.
    has_challenge: bool = False
    challenge_signature_algorithm: Optional[int] = None
    response: Optional[AuthResponse] = None
    error_type: Optional[int] = None

    @classmethod
    def challenge(cls, signature_algorithm=None):
        return cls(has_challenge=True, challenge_signature_algorithm=signature_algorithm)

    def encode(self) -> bytes:
        out = bytearray()
        if self.has_challenge:
            body = b""
            if self.challenge_signature_algorithm is not None:
                body = varint_field(1, self.challenge_signature_algorithm)
            out += bytes_field(1, body)
        if self.response is not None:
            out += bytes_field(2, self.response.encode())
        if self.error_type is not None:
            out += bytes_field(3, varint_field(1, self.error_type))
        return bytes(out)

    @classmethod
    def decode(cls, data: bytes) -> "DeviceAuthMessage":
        m = cls()
        for number, wire_type, value in iter_fields(data):
            if number in (1, 2, 3) and wire_type != LENGTH_DELIMITED:
                raise WireError("auth field %d has wire type %d" % (number, wire_type))
            if number == 1:
                m.has_challenge = True
                for n, wt, v in iter_fields(value):
                    if n == 1 and wt == VARINT:
                        m.challenge_signature_algorithm = v
            elif number == 2:
                m.response = AuthResponse.decode(value)
            elif number == 3:
                m.error_type = AUTH_ERROR_INTERNAL
                for n, wt, v in iter_fields(value):
                    if n == 1 and wt == VARINT:
                        m.error_type = v
        return m


# --- framing ----------------------------------------------------------------

def frame(body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + body


class FrameReader:
    """Collects stream bytes and hands out complete frame bodies.

    A length above `max_length` raises WireError: the stream cannot be
    resynchronised after it, so the caller closes the connection."""

    def __init__(self, max_length: int):
        self.max_length = max_length
        self._buffer = bytearray()

    def feed(self, data: bytes):
        self._buffer += data
        bodies = []
        while len(self._buffer) >= FRAME_HEADER:
            (length,) = struct.unpack_from(">I", self._buffer, 0)
            if length > self.max_length:
                raise WireError("frame length %d above %d" % (length, self.max_length))
            if len(self._buffer) < FRAME_HEADER + length:
                break
            bodies.append(bytes(self._buffer[FRAME_HEADER:FRAME_HEADER + length]))
            del self._buffer[:FRAME_HEADER + length]
        return bodies

    @property
    def pending(self) -> int:
        return len(self._buffer)
