#!/usr/bin/python3
"""Sends one request to a running Lumaret through its automation folder, as a local tool of the same user does,
and prints the reply; exits 0 when the reply says ok.

    automation_client.py <Automation folder> <action> [key=value ...]
"""
import json
import os
import sys
import time
import uuid


def send(folder, action, arguments, timeout=120.0):
    request_id = str(uuid.uuid4())
    body = json.dumps({"id": request_id, "createdAt": time.time(), "action": action, "arguments": arguments})
    inbox = os.path.join(folder, "inbox")
    # Written privately under a name that is not a request's, then renamed: the service never sees half a file.
    temporary = os.path.join(inbox, "." + request_id + ".part")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w") as file:
        file.write(body)
    os.rename(temporary, os.path.join(inbox, request_id.upper() + ".json"))
    reply = os.path.join(folder, "replies", request_id + ".json")
    # Only a hang takes this long: a loaded machine may answer late.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(reply) as file:
                return json.load(file)
        except FileNotFoundError:
            time.sleep(0.05)
    sys.exit(f"automation_client: no reply to {action} within {timeout:.0f} s")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    arguments = dict(pair.split("=", 1) for pair in sys.argv[3:])
    reply = send(sys.argv[1], sys.argv[2], arguments)
    print(json.dumps(reply))
    sys.exit(0 if reply.get("ok") is True else 1)


if __name__ == "__main__":
    main()
