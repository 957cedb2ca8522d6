#!/usr/bin/python3
# One SMTP server for the mail tests, on aiosmtpd's Controller, in one of the
# variants testpeers.sh starts:
#   auth            AUTH LOGIN, PLAIN and CRAM-MD5 on the plain link
#   loginplain      AUTH LOGIN and PLAIN only, on the plain link
#   unknownauth     AUTH offering only a mechanism no client knows (X-VANTLE-TEST)
#   noauth          no AUTH at all
#   starttls        STARTTLS; AUTH and every mail command only after it
#   tls             TLS from the first byte (implicit), AUTH as "auth"
# --cert/--key give the certificate of the TLS variants.
#
# Recipients holding "refuse" get 550. Every message is saved whole in the
# folder as NNNNNN.mail: envelope lines ("mail-from", "rcpt-to", "login",
# "mechanism", "tls", "helo"), an empty line, then the message bytes exactly as
# received (dot-stuffing undone). A line of over 998 characters refuses the
# message ("500 Line too long"). Each connection's received bytes go to
# conn-NNNNNN.raw (after the TLS handshake: the decrypted bytes, after a line
# "=== TLS" of the peer's own), so a test can see that no logon byte arrived.
import argparse
import hmac
import os
import secrets
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--variant", required=True,
                    choices=["auth", "loginplain", "unknownauth", "noauth", "starttls", "tls"])
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--folder", required=True)
parser.add_argument("--user", default="vantle")
parser.add_argument("--password", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
options = parser.parse_args()

MAX_LINE = 998
counter_lock = threading.Lock()
counters = {"mail": 0, "conn": 0}


def next_number(kind):
    with counter_lock:
        counters[kind] += 1
        return counters[kind]


def one_line(value):
    if isinstance(value, bytes):
        value = value.decode("utf-8", "backslashreplace")
    return str(value).replace("\r", "\\r").replace("\n", "\\n")


def check_logon(login, password):
    return (hmac.compare_digest(login, options.user.encode())
            and hmac.compare_digest(password, options.password.encode()))


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and check_logon(auth_data.login, auth_data.password):
        session.vantle_mechanism = mechanism
        return AuthResult(success=True, auth_data=auth_data)
    return AuthResult(success=False, handled=False)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse" in address.lower():
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or b""
        for line in content.split(b"\r\n"):
            if len(line) > MAX_LINE:
                return "500 5.5.6 Line too long"
        number = next_number("mail")
        tls = server.transport.get_extra_info("ssl_object") if server.transport else None
        lines = ["mail-from " + one_line(envelope.mail_from)]
        lines += ["rcpt-to " + one_line(r) for r in envelope.rcpt_tos]
        auth = getattr(session, "auth_data", None)
        lines.append("login " + (one_line(auth.login) if isinstance(auth, LoginPassword) else ""))
        lines.append("mechanism " + getattr(session, "vantle_mechanism", ""))
        lines.append("tls " + (tls.version() if tls else "no"))
        lines.append("helo " + one_line(session.host_name or ""))
        path = os.path.join(options.folder, "%06d.mail" % number)
        with open(path + ".tmp", "wb") as out:
            out.write(("\n".join(lines) + "\n\n").encode())
            out.write(content)
        os.rename(path + ".tmp", path)
        return "250 OK message %d saved" % number

    # CRAM-MD5 (RFC 2195): a challenge, then "user hex(HMAC-MD5(password, challenge))".
    async def auth_CRAM__MD5(self, server, args):
        if len(args) != 1:
            await server.push("501 5.5.2 CRAM-MD5 takes no initial response")
            return AuthResult(success=False, handled=True)
        challenge = ("<%s.%d@vantle.test>" % (secrets.token_hex(8), os.getpid())).encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=True)
        user, _, digest = answer.partition(b" ")
        expected = hmac.new(options.password.encode(), challenge, "md5").hexdigest().encode()
        if hmac.compare_digest(user, options.user.encode()) and hmac.compare_digest(digest.lower(), expected):
            server.session.vantle_mechanism = "CRAM-MD5"
            return AuthResult(success=True, auth_data=LoginPassword(user, b""))
        return AuthResult(success=False, handled=False)


class UnknownHandler(Handler):
    # Offered so that the AUTH line names nothing a client knows; always fails.
    async def auth_X__VANTLE__TEST(self, server, args):
        return AuthResult(success=False, handled=False)


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        self.vantle_raw = os.path.join(options.folder, "conn-%06d.raw" % next_number("conn"))
        self.vantle_tls = False
        super().connection_made(transport)

    def data_received(self, data):
        tls = self._tls_protocol is not None or (self.transport and self.transport.get_extra_info("ssl_object"))
        with open(self.vantle_raw, "ab") as out:
            if tls and not self.vantle_tls:
                out.write(b"=== TLS\n")
                self.vantle_tls = True
            out.write(data)
        super().data_received(data)


class PeerController(Controller):
    def factory(self):
        return RecordingSMTP(self.handler, **self.SMTP_kwargs)


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(options.cert, options.key)
    return context


variant = options.variant
kwargs = {"hostname": "127.0.0.1", "port": options.port, "server_hostname": "vantle.test",
          "authenticator": authenticator, "ready_timeout": 10.0}
handler = Handler()
if variant in ("auth", "loginplain", "unknownauth"):
    kwargs["auth_require_tls"] = False
if variant == "loginplain":
    kwargs["auth_exclude_mechanism"] = ["CRAM-MD5"]
elif variant == "unknownauth":
    handler = UnknownHandler()
    kwargs["auth_exclude_mechanism"] = ["LOGIN", "PLAIN", "CRAM-MD5"]
elif variant == "noauth":
    # Without TLS the EHLO reply then has no AUTH line, and AUTH gets 538.
    kwargs["auth_require_tls"] = True
elif variant == "starttls":
    kwargs["tls_context"] = tls_context()
    kwargs["require_starttls"] = True
    kwargs["auth_require_tls"] = True
elif variant == "tls":
    kwargs["ssl_context"] = tls_context()
    # The link is encrypted from the first byte; aiosmtpd knows only STARTTLS
    # as encryption and would hide AUTH from EHLO if TLS were required for it.
    kwargs["auth_require_tls"] = False

os.makedirs(options.folder, exist_ok=True)
controller = PeerController(handler, **kwargs)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
controller.start()
print("listening on 127.0.0.1:%d (%s)" % (options.port, variant), flush=True)
stop.wait()
controller.stop()
