"""Frame decryption: AES-128 in counter mode, one counter per frame.

The counter block of frame f is 16 bytes: bytes 8-11 hold f (32 bits,
big-endian), the rest are 0, and every byte is XOR-ed with the IV mask.
Block i of the frame is encrypted with AES(key, counter block + i), the
counter running as one 128-bit big-endian number. Encryption and
decryption are the same operation.
"""

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY_BYTES = 16


def counter_block(frame_id, iv_mask):
    block = bytearray(16)
    block[8:12] = (frame_id & 0xFFFFFFFF).to_bytes(4, "big")
    return bytes(b ^ m for b, m in zip(block, iv_mask))


class FrameCipher:
    def __init__(self, key, iv_mask):
        if len(key) != KEY_BYTES or len(iv_mask) != KEY_BYTES:
            raise ValueError("AES key and IV mask are 16 bytes each (got %d and %d)"
                             % (len(key), len(iv_mask)))
        self._algorithm = algorithms.AES(bytes(key))
        self._mask = bytes(iv_mask)

    def crypt(self, frame_id, data):
        """Decrypts (or encrypts) the data of frame `frame_id`."""
        if not data:
            return b""
        c = Cipher(self._algorithm, modes.CTR(counter_block(frame_id, self._mask))).encryptor()
        return c.update(bytes(data)) + c.finalize()
