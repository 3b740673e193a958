"""The test authority: the committed anchor pair and tools/make-test-authority."""

import datetime
import os
import subprocess
import sys
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
PKI = os.path.join(TOP, "tests", "pki")
TOOL = os.path.join(TOP, "tools", "make-test-authority")

sys.path.insert(0, HERE)


def load(path):
    with open(path, "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


def openssl_verify(anchor, intermediate, leaf):
    return subprocess.run(["openssl", "verify", "-x509_strict", "-CAfile", anchor,
                           "-untrusted", intermediate, leaf], capture_output=True, text=True)


class CommittedPairTest(unittest.TestCase):
    def test_anchors_are_long_lived_rsa_authorities_with_their_keys(self):
        subjects = set()
        for n in (1, 2):
            with self.subTest(anchor=n):
                cert = load(os.path.join(PKI, "authority-%d.pem" % n))
                self.assertEqual(cert.issuer, cert.subject)
                subjects.add(cert.subject)
                constraints = cert.extensions.get_extension_for_class(x509.BasicConstraints)
                self.assertTrue(constraints.critical and constraints.value.ca)
                self.assertTrue(cert.extensions.get_extension_for_class(
                    x509.KeyUsage).value.key_cert_sign)
                self.assertGreater(cert.not_valid_after,
                                   datetime.datetime.utcnow() + datetime.timedelta(days=20 * 365))
                key = cert.public_key()
                self.assertIsInstance(key, rsa.RSAPublicKey)
                self.assertGreaterEqual(key.key_size, 2048)
                with open(os.path.join(PKI, "authority-%d.key" % n), "rb") as f:
                    private = serialization.load_pem_private_key(f.read(), None)
                self.assertEqual(private.public_key().public_numbers(), key.public_numbers())
        self.assertEqual(len(subjects), 2)


class ToolTest(unittest.TestCase):
    def test_chain_from_each_anchor_verifies_with_openssl(self):
        with tempfile.TemporaryDirectory() as out:
            for n in (1, 2):
                with self.subTest(anchor=n):
                    chain = os.path.join(out, str(n))
                    subprocess.run([TOOL, "--chain", chain, "--anchor", str(n), "--days", "2"],
                                   check=True, capture_output=True)
                    anchor = os.path.join(PKI, "authority-%d.pem" % n)
                    other = os.path.join(PKI, "authority-%d.pem" % (3 - n))
                    result = openssl_verify(anchor, os.path.join(chain, "intermediate.pem"),
                                            os.path.join(chain, "device.pem"))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    result = openssl_verify(other, os.path.join(chain, "intermediate.pem"),
                                            os.path.join(chain, "device.pem"))
                    self.assertNotEqual(result.returncode, 0)
                    device = load(os.path.join(chain, "device.pem"))
                    self.assertFalse(device.extensions.get_extension_for_class(
                        x509.BasicConstraints).value.ca)

    def test_new_pair_in_another_folder_and_no_silent_replacement(self):
        with tempfile.TemporaryDirectory() as pki:
            subprocess.run([TOOL, "--pki", pki], check=True, capture_output=True)
            self.assertEqual(sorted(os.listdir(pki)), [
                "authority-1.key", "authority-1.pem", "authority-2.key", "authority-2.pem",
                "device.key", "intermediate.key", "tls.key"])
            before = load(os.path.join(pki, "authority-1.pem")).serial_number
            again = subprocess.run([TOOL, "--pki", pki], capture_output=True, text=True)
            self.assertNotEqual(again.returncode, 0)
            self.assertIn("--force", again.stderr)
            self.assertEqual(load(os.path.join(pki, "authority-1.pem")).serial_number, before)
            # The receiver's own chain made from this pair verifies against it.
            chain = os.path.join(pki, "chain")
            subprocess.run([TOOL, "--pki", pki, "--chain", chain], check=True,
                           capture_output=True)
            result = openssl_verify(os.path.join(pki, "authority-1.pem"),
                                    os.path.join(chain, "intermediate.pem"),
                                    os.path.join(chain, "device.pem"))
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
