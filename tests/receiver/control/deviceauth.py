"""Device authentication: answers the sender's challenge with the device
certificate, its intermediates and a signature (RSA PKCS #1 v1.5, SHA-1)
over the DER of the TLS certificate this receiver presented; or, under a
fault, with what that fault calls for."""

import pki
import wire
from server import Namespace

NAMESPACE = "urn:x-cast:com.skylet.cast.tp.deviceauth"


class DeviceAuthNamespace(Namespace):
    NAMESPACE = NAMESPACE

    def on_message(self, session, message):
        if message.payload_binary is None:
            self.receiver.log.event(session.number, "ignored", "device auth without binary payload")
            return
        if session.fault("auth-silent"):
            return
        reply = self.reply_for(session, message.payload_binary)
        if reply is not None:
            session.send_binary(NAMESPACE, message.source_id, reply, point="auth")

    def reply_for(self, session, payload):
        """The reply's bytes for one challenge payload."""
        try:
            request = wire.DeviceAuthMessage.decode(payload)
        except wire.WireError:
            return wire.DeviceAuthMessage(error_type=wire.AUTH_ERROR_INTERNAL).encode()
        if not request.has_challenge:
            return wire.DeviceAuthMessage(error_type=wire.AUTH_ERROR_INTERNAL).encode()
        if request.challenge_signature_algorithm not in (None, wire.SIG_UNSPECIFIED,
                                                         wire.SIG_RSASSA_PKCS1V15):
            return wire.DeviceAuthMessage(
                error_type=wire.AUTH_ERROR_SIGNATURE_ALGORITHM_UNAVAILABLE).encode()
        error = session.fault("auth-error")
        if error:
            return wire.DeviceAuthMessage(error_type=int(error["type"])).encode()
        if session.fault("auth-garbage"):
            return b"\xde\xad\xbe\xef\x01"
        return wire.DeviceAuthMessage(response=self.response(session)).encode()

    def response(self, session):
        p = self.receiver.pki
        chain = p.chain
        if session.fault("auth-unknown-authority"):
            chain = p.unknown_chain
        elif session.fault("auth-capability-mark"):
            chain = p.marked_chain
        elif session.fault("auth-no-intermediate"):
            chain = p.direct_chain
        elif session.fault("auth-expired"):
            chain = p.expired_chain
        signed = p.other_tls_cert if session.fault("auth-wrong-signature") else p.tls_cert
        return wire.AuthResponse(
            signature=chain.sign(pki.der(signed)),
            client_auth_certificate=pki.der(chain.device),
            intermediate_certificates=[pki.der(c) for c in chain.intermediates],
            signature_algorithm=wire.SIG_RSASSA_PKCS1V15)
