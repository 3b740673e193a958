"""`openssl s_client`, a TLS client that owes nothing to this project,
completes a handshake with the receiver."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sender import ReceiverProcess  # noqa: E402


class OpenSslClientTest(unittest.TestCase):
    def test_s_client_completes_tls(self):
        with ReceiverProcess() as receiver:
            result = subprocess.run(
                ["openssl", "s_client", "-connect", "127.0.0.1:%d" % receiver.port,
                 "-servername", "receiver", "-brief"],
                input="", capture_output=True, text=True, timeout=30)
            output = result.stdout + result.stderr
            self.assertEqual(result.returncode, 0, output)
            self.assertIn("CONNECTION ESTABLISHED", output)
            self.assertIn("Protocol version: TLSv1.", output)
            # Self-signed: a client judging by the system's authorities
            # cannot trust it (the sender proves the receiver otherwise).
            self.assertIn("self-signed certificate", output)

    def test_s_client_with_tls_1_2(self):
        with ReceiverProcess() as receiver:
            result = subprocess.run(
                ["openssl", "s_client", "-connect", "127.0.0.1:%d" % receiver.port,
                 "-tls1_2", "-brief"],
                input="", capture_output=True, text=True, timeout=30)
            output = result.stdout + result.stderr
            self.assertEqual(result.returncode, 0, output)
            self.assertIn("Protocol version: TLSv1.2", output)


if __name__ == "__main__":
    unittest.main()
