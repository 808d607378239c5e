"""A minimal WebSocket client on Python's socket module, for the bridge's tests and bench: the
opening handshake, masked client frames, and the server's unmasked frames parsed back into
messages (pings answered, as a browser does)."""
import base64
import hashlib
import os
import socket
import struct
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TEXT, BINARY, CLOSE, PING, PONG = 0x1, 0x2, 0x8, 0x9, 0xA


class HandshakeError(Exception):
    pass


class Closed(Exception):
    def __init__(self, text, code=None):
        super().__init__(text)
        self.code = code  # the close frame's status code, when the server sent one


def frame(opcode, payload=b"", fin=True):
    """One client frame: masked, as RFC 6455 requires of a client."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    mask = os.urandom(4)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def parse_frame(buffer):
    """((fin, opcode, payload), bytes used) of the first whole server frame in `buffer`, or None
    while it is incomplete. The server's frames are never masked."""
    if len(buffer) < 2:
        return None
    b0, b1 = buffer[0], buffer[1]
    if b1 & 0x80:
        raise AssertionError("the server masked a frame")
    n, at = b1 & 0x7F, 2
    if n == 126:
        if len(buffer) < 4:
            return None
        n, at = struct.unpack_from(">H", buffer, 2)[0], 4
    elif n == 127:
        if len(buffer) < 10:
            return None
        n, at = struct.unpack_from(">Q", buffer, 2)[0], 10
    if len(buffer) < at + n:
        return None
    return (bool(b0 & 0x80), b0 & 0x0F, buffer[at:at + n]), at + n


def close_code(payload):
    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None


class Client:
    """One WebSocket connection to ws://host:port/path, opened and checked at construction.
    `source`: the local address to connect from (127.0.0.x); `origin`: an Origin to send;
    `then`: bytes sent in the same write as the handshake request."""

    def __init__(self, host, port, path="/live", timeout=10, receive_buffer=None, source=None,
                 origin=None, then=b""):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        if source:
            self.sock.bind((source, 0))
        self.buffer = b""
        try:
            self._handshake(host, port, path, origin, then)
        except BaseException:
            self.sock.close()
            raise

    def _handshake(self, host, port, path, origin, then):
        self.sock.connect((host, port))
        key = base64.b64encode(os.urandom(16))
        request = (b"GET " + path.encode() + b" HTTP/1.1\r\n" +
                   b"Host: %s:%d\r\n" % (host.encode(), port) +
                   (b"Origin: %s\r\n" % origin.encode() if origin else b"") +
                   b"Upgrade: websocket\r\nConnection: Upgrade\r\n" +
                   b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request + then)
        head = self._read_until(b"\r\n\r\n")
        self.response = head.decode("latin-1")
        status = self.response.split("\r\n", 1)[0]
        if " 101 " not in status + " ":
            raise HandshakeError(status)
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest()).decode()
        fields = dict((name.strip().lower(), value.strip()) for name, value in
                      (line.split(":", 1) for line in self.response.split("\r\n")[1:]))
        if fields.get("sec-websocket-accept") != accept:
            raise HandshakeError("wrong Sec-WebSocket-Accept in %r" % self.response)

    def _read_until(self, end):
        while end not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise Closed("connection closed during the handshake")
            self.buffer += data
        head, self.buffer = self.buffer.split(end, 1)
        return head

    def read_frame(self):
        """(fin, opcode, payload) of the next frame, waiting for it."""
        while True:
            parsed = parse_frame(self.buffer)
            if parsed:
                frame_, used = parsed
                self.buffer = self.buffer[used:]
                return frame_
            data = self.sock.recv(65536)
            if not data:
                raise Closed("connection closed")
            self.buffer += data

    def receive(self, answer_pings=True):
        """The next data message as (opcode, bytes). Pings are answered on the way (unless
        answer_pings is False: a client that reads but plays dead); a close frame raises
        Closed."""
        parts, first = [], None
        while True:
            fin, opcode, payload = self.read_frame()
            if opcode == PING:
                if answer_pings:
                    self.sock.sendall(frame(PONG, payload))
                continue
            if opcode == PONG:
                continue
            if opcode == CLOSE:
                raise Closed("close frame %r" % payload, close_code(payload))
            if first is None:
                first = opcode
            parts.append(payload)
            if fin:
                return first, b"".join(parts)

    def received_messages(self, data):
        """For a caller that reads the socket itself (several clients in one select loop):
        adds `data` and returns the whole unfragmented data messages now complete, answering
        pings. Empty data means the server closed: Closed is raised."""
        if not data:
            raise Closed("connection closed")
        self.buffer += data
        messages = []
        while True:
            parsed = parse_frame(self.buffer)
            if not parsed:
                return messages
            (fin, opcode, payload), used = parsed
            self.buffer = self.buffer[used:]
            if opcode == PING:
                self.sock.sendall(frame(PONG, payload))
            elif opcode == CLOSE:
                raise Closed("close frame %r" % payload, close_code(payload))
            elif opcode in (TEXT, BINARY) and fin:
                messages.append(payload)
            elif opcode != PONG:
                raise AssertionError("a fragmented message: the bridge sends each whole")

    def send(self, opcode, payload):
        self.sock.sendall(frame(opcode, payload))

    def close(self):
        try:
            self.sock.sendall(frame(CLOSE, struct.pack(">H", 1000)))
        except OSError:
            pass
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Reader:
    """A client read on a thread of its own as a page reads it: every message, as (opcode,
    bytes), from the first, in `messages`."""

    def __init__(self, host, port, timeout=30):
        self.client = Client(host, port, timeout=timeout)
        self.messages = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while True:
                self.messages.append(self.client.receive())
        except (Closed, OSError):
            pass

    def close(self):
        self.client.close()
        self.thread.join(5)
