"""A team's broker as docs/install.md sets it up, for the tests and the bench: the guide's own
configuration (the block after "<!-- example: broker-config -->"), with its paths, port and
passwords put for this machine, run by Debian's nats-server on 127.0.0.1 (TLS from a
certificate authority of the test's own: nats_broker.py), everything it writes in the folder
it is given. Users can be taken out of the configuration and the broker told to reload it, as
the guide says. Beside it a client of the broker in plain Python (the client protocol over the
ssl module) that asks the JetStream API and tries what a user may and may not do."""
import base64
import json
import os
import re
import socket
import ssl
import subprocess
import time

from nats_broker import NATS_SERVER, ProtocolLines, free_port, make_certificates, start_server

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
GUIDE = os.path.join(SOURCE, "docs", "install.md")
PLACEHOLDER = re.compile(r"PASSWORD-OF-([\w-]+)")


def guide_block(name):
    """The code block after "<!-- example: NAME -->" in the guide, as text."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"^<!-- example: %s -->\n\n((?:    .*\n|\n)+)" % re.escape(name), text, re.M)
    assert block, "no example %s in the guide" % name
    return "\n".join(line[4:] for line in block.group(1).rstrip("\n").split("\n")) + "\n"


def guide_arguments(name, broker, rig, credentials):
    """The options of the guide's corvantis_web command in the block NAME (typed on one line),
    with this broker's URL and certificate authority, `rig` and a credentials file."""
    words = guide_block(name).split()
    assert words[0] == ".\\corvantis_web.exe", words
    values = {"--nats": broker.url, "--from-nats": broker.url, "--rig": rig, "--nats-creds": credentials}
    args = []
    for option, value in zip(words[1::2], words[2::2]):
        assert option in values, option
        args += [option, values[option]]
    return args + ["--nats-ca", broker.ca]


class TeamBroker:
    """nats-server with the guide's configuration, listening once the constructor returns."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        make_certificates(folder)
        self.ca = os.path.join(folder, "ca.pem")
        self.port = free_port()
        self.config_path = os.path.join(folder, "corvantis.conf")
        self.log = os.path.join(folder, "nats.log")
        self.guide_config = guide_block("broker-config")
        self.passwords = {user: "%s-%08x" % (user, int.from_bytes(os.urandom(4), "big"))
                          for user in set(PLACEHOLDER.findall(self.guide_config))}
        self.removed = set()
        self.write_config()
        self.process = None
        self.start()

    @property
    def url(self):
        return "tls://127.0.0.1:%d" % self.port

    def users(self):
        return sorted(self.passwords)

    def config_text(self):
        """The guide's configuration with this machine's port, paths and passwords, less the
        users taken out."""
        text = self.guide_config
        for user in self.removed:
            entry = re.search(r"(?m)^(?:    # .*\n)+    \{\n      user: %s\n(?:      .*\n)*?    \}\n"
                              % re.escape(user), text)
            assert entry, "no entry for %s in the guide's configuration" % user
            text = text.replace(entry.group(0), "")
        replacements = {
            "0.0.0.0:4222": "127.0.0.1:%d" % self.port,
            "/etc/nats/broker-cert.pem": os.path.join(self.folder, "server.pem"),
            "/etc/nats/broker-key.pem": os.path.join(self.folder, "server-key.pem"),
            "/var/lib/nats": os.path.join(self.folder, "store"),
        }
        for placeholder, value in replacements.items():
            assert placeholder in text, placeholder
            text = text.replace(placeholder, value)
        return PLACEHOLDER.sub(lambda m: self.passwords[m.group(1)], text)

    def write_config(self):
        with open(self.config_path, "w") as f:
            f.write(self.config_text())

    def credentials(self, user, password=None):
        """A credentials file for `user` (tools/nats/settings.h's format), as a Linux path."""
        path = os.path.join(self.folder, "%s.creds" % user)
        with open(path, "w") as f:
            f.write("user %s\npassword %s\n" % (user, password or self.passwords[user]))
        return path

    def start(self):
        self.process = start_server(self.config_path, self.log, self.port, timeout=15)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=15)

    def remove_user(self, user):
        """Takes the user out of the configuration and reloads it, as the guide says."""
        self.removed.add(user)
        self.write_config()
        self.reload()

    def restore_user(self, user):
        self.removed.discard(user)
        self.write_config()
        self.reload()

    def reload(self):
        subprocess.run([NATS_SERVER, "--signal", "reload=%d" % self.process.pid], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=15)


class Client(ProtocolLines):
    """A plain client of the broker as `user`: publishes, subscribes, and asks the JetStream
    API, reading the server's answers itself (errors come back as -ERR lines)."""

    def __init__(self, broker, user, timeout=10):
        raw = socket.create_connection(("127.0.0.1", broker.port), timeout=timeout)
        self.buffer = b""
        self.socket = raw
        self._line()  # INFO, in the clear: TLS starts after it
        context = ssl.create_default_context(cafile=broker.ca)
        self.socket = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.buffer = b""
        self.user = user
        self.errors = []
        self.sids = 0
        connect = {"verbose": False, "pedantic": False, "tls_required": True, "headers": True,
                   "no_responders": True, "user": user, "pass": broker.passwords[user],
                   "name": "test client"}
        self.socket.sendall(b"CONNECT " + json.dumps(connect).encode() + b"\r\nPING\r\n")
        while True:
            frame = self.next_frame()
            if frame[0] == "PONG":
                break

    def close(self):
        self.socket.close()

    def next_frame(self):
        """("MSG", subject, reply, headers block, payload), ("-ERR", text), ("PONG",) ..."""
        while True:
            words = self._line().decode("latin-1").split(" ")
            verb = words[0].upper()
            if verb == "PING":
                self.socket.sendall(b"PONG\r\n")
            elif verb == "MSG":
                reply = words[3] if len(words) == 5 else ""
                return ("MSG", words[1], reply, b"", self._bytes(int(words[-1])))
            elif verb == "HMSG":
                reply = words[3] if len(words) == 6 else ""
                size, total = int(words[-2]), int(words[-1])
                data = self._bytes(total)
                return ("MSG", words[1], reply, data[:size], data[size:])
            elif verb == "-ERR":
                self.errors.append(" ".join(words[1:]).strip("'"))
                return ("-ERR", self.errors[-1])
            elif verb in ("PONG", "+OK", "INFO"):
                return (verb,)

    def publish(self, subject, payload=b"", reply=""):
        self.socket.sendall(("PUB %s %s%d\r\n" % (subject, reply + " " if reply else "", len(payload)))
                            .encode() + payload + b"\r\n")

    def subscribe(self, subject):
        self.sids += 1
        self.socket.sendall(b"SUB %s %d\r\n" % (subject.encode(), self.sids))
        return self.sids

    def flush(self):
        """PING and wait for its PONG: the errors of everything sent before are in."""
        self.socket.sendall(b"PING\r\n")
        while self.next_frame()[0] != "PONG":
            pass

    def request(self, subject, body=None, timeout=5):
        """The JetStream API's answer as JSON, or None when none comes in time (a permission
        refused is an -ERR, kept in `errors`)."""
        inbox = "_INBOX.%s.t%d" % (self.user, self.sids + 1)
        sid = self.subscribe(inbox)
        self.publish(subject, json.dumps(body).encode() if body is not None else b"", inbox)
        self.socket.settimeout(timeout)
        try:
            while True:
                frame = self.next_frame()
                if frame[0] == "MSG" and frame[1] == inbox:
                    return json.loads(frame[4]) if frame[4] else {"status": frame[3].decode()}
        except socket.timeout:
            return None
        finally:
            self.socket.settimeout(10)
            self.socket.sendall(b"UNSUB %d\r\n" % sid)

    def stream_info(self, stream):
        return self.request("$JS.API.STREAM.INFO." + stream)

    def stored(self, stream, seq):
        """(subject, headers block, payload) of the stored message at `seq`, or None."""
        answer = self.request("$JS.API.STREAM.MSG.GET." + stream, {"seq": seq})
        if not answer or "message" not in answer:
            return None
        message = answer["message"]
        return (message["subject"], base64.b64decode(message.get("hdrs", "")),
                base64.b64decode(message.get("data", "")))


def arrival_of(headers):
    """The Corvantis-Arrival header's time of a stored header block."""
    found = re.search(rb"Corvantis-Arrival: ([\d.]+)", headers)
    return float(found.group(1)) if found else None
