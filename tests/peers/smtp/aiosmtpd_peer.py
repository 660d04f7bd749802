"""An aiosmtpd server on loopback for the mail library's tests.

Prints "PORT n" first, then for every message "MAIL <from>", "RCPT <to>" per recipient,
"OPTS <mail options>" and "DATA <content as hex>"; "AUTH <login>" for each sign-in attempt and
"SNI <name>" for each TLS server name seen.

usage: aiosmtpd_peer.py MODE [CERT KEY] [--port N]   MODE: plain | starttls | implicit
(--port: listen there, as a stopped peer comes back on its old port; a free one otherwise)
"""
import asyncio
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

USER, PASSWORD = b"alert", b"s3cret"


def say(text):
    print(text, flush=True)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        say("MAIL " + str(envelope.mail_from))
        for rcpt in envelope.rcpt_tos:
            say("RCPT " + rcpt)
        say("OPTS " + " ".join(envelope.mail_options))
        say("DATA " + bytes(envelope.original_content).hex())
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    login = getattr(auth_data, "login", b"") or b""
    say("AUTH " + login.decode("utf-8", "replace"))
    return AuthResult(success=(login == USER and auth_data.password == PASSWORD), handled=False)


def context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    ctx.sni_callback = lambda sock, name, c: say("SNI " + str(name))
    return ctx


def main():
    args = sys.argv[1:]
    port = 0
    if "--port" in args:
        i = args.index("--port")
        port = int(args[i + 1])
        del args[i:i + 2]
    mode = args[0]
    ctx = context(args[1], args[2]) if mode != "plain" else None
    handler = Handler()

    def factory():
        return SMTP(handler, hostname="peer.test", authenticator=authenticator, auth_require_tls=False,
                    tls_context=ctx if mode == "starttls" else None, decode_data=False)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", port, ssl=ctx if mode == "implicit" else None))
    say("PORT %d" % server.sockets[0].getsockname()[1])
    loop.run_forever()


if __name__ == "__main__":
    main()
