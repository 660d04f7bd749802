"""An aiosmtpd server on loopback that accepts every message and keeps nothing: the one sink
both sides of the SMTP benchmark send to. (tests/peers/smtp/aiosmtpd_peer.py prints every
message as hex for the tests to check, which would cost more than the sending measured here.)

Writes its port to PORT_FILE once it listens.

usage: aiosmtpd_sink.py PORT_FILE
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Handler:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"


def main():
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(Handler(), hostname="sink.test", decode_data=False), "127.0.0.1", 0))
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.sockets[0].getsockname()[1])
    os.replace(tmp, sys.argv[1])
    loop.run_forever()


if __name__ == "__main__":
    main()
