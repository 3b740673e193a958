"""The receiver's certificates, made at every start.

The two anchors (tests/pki/authority-{1,2}.pem, the sender's built-in trust)
and the keys are committed; the certificates that expire are made here, so
they never run out in CI:

  * the TLS certificate: self-signed, valid for 24 hours from a minute ago.
    The sender accepts a certificate only when it is not trusted outright and
    still fails, expired, when checked at now + 48 hours; a longer validity
    would be refused.
  * the device chain: an intermediate (CA, path length 0) issued by the
    chosen anchor and the device certificate (RSA, the key that signs the
    challenge reply) issued by the intermediate, valid for 30 days.

Fault chains are made alongside: one from an authority the sender does not
know, one whose intermediate carries the audio-only capability mark, one
without an intermediate and one that has expired.
"""

import datetime
import os
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_DIR = os.path.normpath(os.path.join(HERE, "..", "pki"))

# The DER of object identifier 1.3.6.1.4.1.32473.2.5.2 (tag, length, value)
# is the byte pattern the sender looks for in the chain of a receiver that
# advertises video output.
CAPABILITY_MARK_OID = x509.ObjectIdentifier("1.3.6.1.4.1.32473.2.5.2")
CAPABILITY_MARK_DER = bytes.fromhex("060B2B0601040181FD59020502")

TLS_VALIDITY = datetime.timedelta(hours=24)
CHAIN_VALIDITY = datetime.timedelta(days=30)


def _load_key(name):
    with open(os.path.join(PKI_DIR, name), "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def _load_cert(name):
    with open(os.path.join(PKI_DIR, name), "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


def _name(common_name):
    return x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Beamtide test PKI"),
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
    ])


def _issue(subject, public_key, issuer_name, issuer_key, not_before, not_after, ca,
           extra_extensions=(), issuer_public_key=None):
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer_name)
               .public_key(public_key)
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after))
    if ca is None:
        pass  # the TLS certificate: a plain self-signed leaf
    elif ca:
        builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=0), True)
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=False, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), True)
    else:
        builder = builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=True, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=False, crl_sign=False,
            encipher_only=False, decipher_only=False), True)
        builder = builder.add_extension(
            x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), False)
    if ca is not None:
        builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key),
                                        False)
        builder = builder.add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(
                issuer_public_key or issuer_key.public_key()), False)
    for ext in extra_extensions:
        builder = builder.add_extension(ext, False)
    return builder.sign(issuer_key, hashes.SHA256())


def der(cert):
    return cert.public_bytes(serialization.Encoding.DER)


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


class DeviceChain:
    """A device certificate, its intermediates (in order) and the device key."""

    def __init__(self, device, intermediates, key):
        self.device = device
        self.intermediates = intermediates
        self.key = key

    def sign(self, data: bytes) -> bytes:
        """RSA PKCS #1 v1.5 over the SHA-1 digest of `data`."""
        return self.key.sign(data, padding.PKCS1v15(), hashes.SHA1())


class ReceiverPki:
    """The TLS certificate and every device chain, all made before the
    receiver listens, so a sender's first challenge is answered at once.

    Loading a committed RSA key is most of the start-up time (the library
    checks the key, tens of milliseconds each); the keys are loaded on
    threads of their own at once (the check runs without the interpreter
    lock), then the certificates are issued."""

    def __init__(self, anchor=1, device_name="Beamtide Stand-in Receiver", now=None):
        now = now or datetime.datetime.now(datetime.timezone.utc)
        start = now - datetime.timedelta(minutes=1)
        keys = _load_keys(["tls.key", "authority-%d.key" % anchor, "intermediate.key",
                           "device.key"])
        self.tls_key = keys["tls.key"]
        tls_name = _name(device_name)
        self.tls_cert = _issue(tls_name, self.tls_key.public_key(), tls_name, self.tls_key,
                               start, start + TLS_VALIDITY, None)
        # A second TLS certificate that is never presented: the wrong-signature
        # fault signs it, so the signature is good but over the wrong bytes.
        self.other_tls_cert = _issue(tls_name, self.tls_key.public_key(), tls_name,
                                     self.tls_key, start, start + TLS_VALIDITY, None)
        chains = _device_chains(anchor, keys, device_name, now, start)
        # The reply's chain: normal, or one per authentication fault.
        self.chain = chains["normal"]
        self.marked_chain = chains["marked"]
        self.direct_chain = chains["direct"]
        self.expired_chain = chains["expired"]
        self.unknown_chain = chains["unknown"]

    def write_tls_files(self, directory):
        """(certificate path, key path) for the TLS server."""
        cert_path = os.path.join(directory, "tls.pem")
        with open(cert_path, "wb") as f:
            f.write(pem(self.tls_cert))
        return cert_path, os.path.join(PKI_DIR, "tls.key")


def _load_keys(names):
    """{name: key}, each loaded on a thread of its own; the first failure is
    raised here."""
    keys, failures = {}, []

    def load(name):
        try:
            keys[name] = _load_key(name)
        except Exception as e:  # raised on the caller's thread below
            failures.append(e)

    threads = [threading.Thread(target=load, args=(name,), name="pki-" + name, daemon=True)
               for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]
    return keys


def _device_chains(anchor, keys, device_name, now, start):
    anchor_cert = _load_cert("authority-%d.pem" % anchor)
    anchor_key = keys["authority-%d.key" % anchor]
    intermediate_key = keys["intermediate.key"]
    device_key = keys["device.key"]

    def chain(issuer_cert, issuer_key, marked=False, direct=False, expired=False):
        if expired:
            nb, na = start - CHAIN_VALIDITY, now - datetime.timedelta(hours=1)
        else:
            nb, na = start, start + CHAIN_VALIDITY
        if direct:
            device = _issue(_name(device_name), device_key.public_key(),
                            issuer_cert.subject, issuer_key, nb, na, False)
            return DeviceChain(device, [], device_key)
        extra = [x509.UnrecognizedExtension(CAPABILITY_MARK_OID, b"\x05\x00")] if marked else []
        intermediate = _issue(_name("Beamtide Test Intermediate"), intermediate_key.public_key(),
                              issuer_cert.subject, issuer_key, nb, na, True, extra)
        device = _issue(_name(device_name), device_key.public_key(),
                        intermediate.subject, intermediate_key, nb, na, False)
        return DeviceChain(device, [intermediate], device_key)

    # An authority of nobody's: a fresh elliptic-curve key (fast to make;
    # the sender never gets as far as its key type).
    stranger_key = ec.generate_private_key(ec.SECP256R1())
    stranger_name = _name("Beamtide Unknown Authority")
    stranger = _issue(stranger_name, stranger_key.public_key(), stranger_name, stranger_key,
                      start, start + CHAIN_VALIDITY, True)
    return {
        "normal": chain(anchor_cert, anchor_key),
        "marked": chain(anchor_cert, anchor_key, marked=True),
        "direct": chain(anchor_cert, anchor_key, direct=True),
        "expired": chain(anchor_cert, anchor_key, expired=True),
        "unknown": chain(stranger, stranger_key),
    }
