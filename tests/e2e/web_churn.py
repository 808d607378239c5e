"""Rounds of clumsy and hostile traffic against corvantis_web, with plain page requests and live
readers in the middle of it, each checked for bytes that were written for another connection:
every HTTP answer must begin with its own status line and hold nothing after its body, every
message on /live must be one whole datagram of those sent. The bridge's test runs a few rounds,
the bench's report runs them for minutes.

A round: 200 connections opened at once and held, a client that sends a 16 MB message on /live,
ten /live clients that never read and then close with data unread. Meanwhile a page client
sends GET / on new connections and a reader reads /live. Every client comes from an address of
its own group in 127.0.0.0/8, so that the bridge's limit per address is not what they meet."""
import re
import socket
import struct
import threading
import time

import ws_client

PLUGIN_TAG = struct.pack("<f", 306.0)
STATUS_LINE = re.compile(rb"HTTP/1\.1 [1-5]\d\d [^\r\n]*\r\n")


def record(seq, length=1172, tag=PLUGIN_TAG):
    """A datagram whose bytes all depend on `seq`, so that a swapped, cut, mixed or stale one
    shows."""
    return tag + struct.pack("<I", seq) + bytes((seq * 7 + i) % 251 for i in range(length - 8))


def whole_datagram(message):
    return (len(message) == 1172 and message[:4] == PLUGIN_TAG and
            message == record(struct.unpack_from("<I", message, 4)[0]))


def read_until_closed(sock):
    """Everything the bridge sends on `sock` until it closes the connection."""
    answer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return answer
        answer += chunk


def connect(address, port, timeout=10, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(timeout)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


class Churn:
    def __init__(self, http_port, udp_port, page_body):
        self.http_port = http_port
        self.udp_port = udp_port
        self.page_body = page_body
        self.faults = []
        self.answers = self.messages = self.rounds = 0
        self.statuses = {}
        self.stopping = threading.Event()

    def fault(self, text):
        if len(self.faults) < 20:
            self.faults.append(text)

    def run(self, seconds=None, rounds=None):
        """Rounds until `rounds` are done or `seconds` have passed, with the page client, the
        reader and the datagram feed going all along."""
        helpers = [threading.Thread(target=f, daemon=True)
                   for f in (self.feed, self.page_client, self.reader)]
        for helper in helpers:
            helper.start()
        started = time.monotonic()
        try:
            while not self.faults:
                if rounds is not None and self.rounds >= rounds:
                    break
                if seconds is not None and time.monotonic() - started >= seconds:
                    break
                self.round()
                self.rounds += 1
        finally:
            self.stopping.set()
            for helper in helpers:
                helper.join(30)
        return self

    def feed(self):
        seq = 0
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            while not self.stopping.is_set():
                seq += 1
                s.sendto(record(seq), ("127.0.0.1", self.udp_port))
                time.sleep(0.004)

    def page_client(self):
        n = 0
        while not self.stopping.is_set():
            n += 1
            try:
                with connect("127.0.0.%d" % (2 + n % 4), self.http_port) as s:
                    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                              % self.http_port)
                    answer = read_until_closed(s)
            except OSError:
                continue  # refused or reset before a byte: nothing foreign in that
            if answer:
                self.check_answer(answer)

    def check_answer(self, answer):
        self.answers += 1
        line = STATUS_LINE.match(answer)
        if not line:
            self.fault("an answer began with %r" % answer[:40])
            return
        status = int(answer[9:12])
        self.statuses[status] = self.statuses.get(status, 0) + 1
        head, _, body = answer.partition(b"\r\n\r\n")
        length = re.search(rb"\r\nContent-Length: (\d+)", head)
        if not length or int(length.group(1)) != len(body):
            self.fault("an answer's body is not its Content-Length: %r ... %r"
                       % (head[:60], body[-40:]))
        elif status == 200 and body != self.page_body:
            self.fault("GET / answered with another body")

    def reader(self):
        while not self.stopping.is_set():
            try:
                client = ws_client.Client("127.0.0.1", self.http_port, timeout=10)
            except (ws_client.HandshakeError, ws_client.Closed, OSError):
                time.sleep(0.05)
                continue
            try:
                for _ in range(200):
                    if self.stopping.is_set():
                        break
                    opcode, message = client.receive()
                    self.messages += 1
                    if opcode != ws_client.BINARY or not whole_datagram(message):
                        self.fault("a /live message of %d bytes is not one whole datagram: %r"
                                   % (len(message), message[:16]))
                        break
            except (ws_client.Closed, OSError):
                pass
            finally:
                client.close()

    def round(self):
        abuses = [threading.Thread(target=f, daemon=True)
                  for f in (self.hold_many, self.huge_message, self.deaf_readers)]
        for abuse in abuses:
            abuse.start()
        for abuse in abuses:
            abuse.join(60)

    def hold_many(self, count=200):
        held = []
        for i in range(count):
            try:
                s = connect("127.0.0.%d" % (10 + i // 8), self.http_port)
                if i % 3 == 0:
                    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and never the rest
                held.append(s)
            except OSError:
                pass
        time.sleep(1)
        for s in held:
            s.close()

    def huge_message(self):
        try:
            client = ws_client.Client("127.0.0.1", self.http_port, timeout=10)
        except (ws_client.HandshakeError, ws_client.Closed, OSError):
            return
        try:
            client.send(ws_client.BINARY, bytes(16 << 20))
        except OSError:
            pass
        client.sock.close()

    def deaf_readers(self, count=10):
        deaf = []
        for i in range(count):
            try:
                s = connect("127.0.0.%d" % (40 + i // 5), self.http_port, receive_buffer=4096)
                s.sendall(b"GET /live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          b"Sec-WebSocket-Version: 13\r\n\r\n" % self.http_port)
                deaf.append(s)
            except OSError:
                pass
        # Long enough for the bridge to give up on them first, with a write of its own pending.
        time.sleep(3)
        for s in deaf:
            # Unread data in it: the close resets the connection.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()

    def summary(self):
        return ("%d rounds, %d answers (%s), %d /live messages, %d faults" % (
            self.rounds, self.answers,
            " ".join("%d: %d" % kv for kv in sorted(self.statuses.items())),
            self.messages, len(self.faults)))
