#!/usr/bin/python3
# A local SMTP server for the mail tests: saves every message it accepts as
# OUTDIR/N.eml (the raw message) with OUTDIR/N.rcpt (the envelope recipients, one a
# line) and OUTDIR/N.auth (the login used, when any), or refuses every message.
#   smtpsink.py PORT OUTDIR accept|refuse [USER PASSWORD]
# Prints "READY" on stdout once it listens; runs until killed.
import asyncio
import itertools
import os
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, outdir, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
user = sys.argv[4].encode() if len(sys.argv) > 5 else None
password = sys.argv[5].encode() if len(sys.argv) > 5 else None
counter = itertools.count(1)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if mode == "refuse":
            return "451 4.3.0 Caixa postal temporariamente indisponivel"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        n = next(counter)
        base = os.path.join(outdir, "%d" % n)
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n")
        if getattr(session, "auth_data", None) is not None:
            with open(base + ".auth", "wb") as f:
                f.write(session.auth_data.login if isinstance(session.auth_data, LoginPassword) else b"?")
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    return AuthResult(success=ok, auth_data=auth_data)


kwargs = {}
if user is not None:
    kwargs = dict(authenticator=authenticator, auth_require_tls=False, auth_required=True)
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
print("READY", flush=True)
try:
    while True:
        time.sleep(3600)
finally:
    controller.stop()
