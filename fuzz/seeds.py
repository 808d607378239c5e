#!/usr/bin/env python3
"""Writes the seed corpus into fuzz/corpus/<target>/ (run it after changing a seed here).

Seeds are the cases worth starting from: the documented example file and its edge cases for
the preferences reader; distinct bytes, extreme floats and the conversion edges for the two
updates; a recording and a capture such as the listener writes, their other forms (nanosecond
stamps, the other byte order, frames that hold no datagram) and files cut short for the readers
of recordings and pcap captures; a server's session (INFO, MSG, HMSG with headers and a status,
PING, -ERR) and its broken forms for the NATS protocol parser. Files named crash-* in the corpus folders are inputs that once made a target fail;
this script never touches them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


EXAMPLE = (
    "; receiving devices on the local network\n"
    "Android_IP1=192.168.1.21;\n"
    "Android_IP2 = 192.168.1.22; second tablet\n"
    "Android_IP3=192.168.1.23;\n"
    "Android_Port=880;\n"
    "Extended_Buffer_Size=false;\n"
    "Enable_second_display=true;\n"
    "Enable_third_display=false;\n"
)

PREFERENCES = {
    "example-lf": EXAMPLE.encode(),
    "example-crlf": EXAMPLE.replace("\n", "\r\n").encode(),
    "empty": b"",
    # "true" closed by the end of the file, not by a line feed.
    "last-line-open": b"Enable_third_display=true;\nExtended_Buffer_Size=true",
    "unclosed-values": b"Android_IP1=127.0.0.1\nExtended_Buffer_Size=   true\nEnable_second_display=\ttrue;\n",
    "long-line": b"Android_IP1=" + b"1" * 138 + b"\nAndroid_Port=880;\n",
    "long-switch": b"Enable_second_display=" + b"t" * 40 + b";\n",
    "semicolon-first": b"Android_IP1=1.2.3.4;\nAndroid_IP1;=5.6.7.8\nAndroid_Port\n",
    "equals-in-value": b"Android_IP2==a=b;c\nAndroid_IP1x=9.9.9.9;\n android_ip3=1;\n",
    "nul-bytes": b"Android_IP1=1\x002.3;\n\x00Android_Port=7\n\x00\x00\x00",
    "no-line-feed": b"Android_Port=" + b"9" * 300,
}


def f32(v):
    return struct.pack("<f", v)


def telemetry_seeds():
    distinct = bytes(i & 0xFF for i in range(800))
    extremes = [float("nan"), float("inf"), float("-inf"), 3.4e38, -0.0, 1e-45]
    floats = b"".join(f32(extremes[i % len(extremes)]) for i in range(200))
    # A signalling NaN must reach the record with its payload intact.
    signalling = struct.pack("<I", 0x7FA00001) * 200
    return {"distinct": distinct, "extreme-floats": floats, "signalling-nan": signalling}


def scoring_input(count, host=b"", entries=b""):
    header = bytearray(492)
    header[: len(host)] = host
    return struct.pack("<i", count) + bytes(header) + entries


def entry(place=1, lap_distance=0.0, behind=0.0, best=0.0, player=False, sector=1, finish=0):
    e = bytearray(428)
    e[98] = sector & 0xFF
    e[99] = finish & 0xFF
    e[100:104] = f32(lap_distance)
    e[112:144] = b"".join(f32(1.0 + k) for k in range(8))
    e[120:124] = f32(best)
    e[148] = 1 if player else 0
    e[151] = place
    e[184:188] = f32(behind)
    return bytes(e)


def scoring_seeds():
    host = bytearray(492)
    struct.pack_into("<ifff", host, 64, 3, 812.5, 1800.0, 0.0)
    struct.pack_into("<f", host, 80, 4023.7)
    host[92:100] = bytes([5, 0xFF, 1, 2, 0, 0, 0, 1])
    for k in range(9):
        struct.pack_into("<f", host, 196 + 4 * k, 0.1 * k)
    host = bytes(host)
    edges = [
        entry(1, 1234.9, 1.2345, 83.456, sector=1),
        entry(2, -0.7, 0.29, -1.0, sector=2),
        entry(3, 0.0, -0.7, 0.0, sector=0),
        entry(4, 70000.0, 400.0, 90.0, player=True, sector=-1, finish=1),
        entry(5, 0.0, 1000.0, 0.0),
    ]
    nan, inf = float("nan"), float("inf")
    extremes = [
        entry(1, nan, nan, nan, player=True),
        entry(2, inf, inf, inf),
        entry(3, -inf, -inf, -inf),
        entry(4, 3.0e9, 2.2e7, 9.3e16),
        entry(5, -2.1e9, -2.1e7, -9.2e16, sector=-128),
    ]
    player_at_66 = b"".join(entry(i + 1) for i in range(66)) + entry(67, player=True)
    return {
        "edges": scoring_input(len(edges), host, b"".join(edges)),
        "extreme-floats": scoring_input(len(extremes), host, b"".join(extremes)),
        "count-0": scoring_input(0, host, entry(player=True)),
        "count-minus-1": scoring_input(-1, host, entry(player=True)),
        "count-int-min": scoring_input(-(2 ** 31), host),
        "count-70-player-66": scoring_input(70, host, player_at_66 + entry(68) * 3),
        "count-300-all-players": scoring_input(300, host, entry(9, 5.5, 0.5, 60.0, player=True)),
    }


def recording_entry(arrival_us, address, port, datagram):
    return struct.pack("<Q4sHHI", arrival_us, bytes(address), port, 0, len(datagram)) + datagram


RECORD = f32(306.0) + bytes(1168)
LINK_TEST = f32(9999.0) + bytes(508)


def recording_seeds():
    two = (b"CORVREC1" + recording_entry(25000, (127, 0, 0, 1), 50123, RECORD)
           + recording_entry(50000, (192, 168, 1, 5), 880, LINK_TEST))
    return {
        "empty": b"",
        "magic-cut": b"CORVREC",
        "magic-only": b"CORVREC1",
        "two-datagrams": two,
        "last-entry-cut": two + recording_entry(75000, (127, 0, 0, 1), 50123, RECORD)[:700],
        "header-cut": b"CORVREC1" + recording_entry(1, (10, 0, 0, 1), 1, b"")[:19],
    }


def pcap_header(big=False, nanoseconds=False, link_type=1):
    order = ">" if big else "<"
    magic = 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
    return struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, 262144, link_type)


def udp_frame(datagram, source=(127, 0, 0, 1), destination=(127, 0, 0, 1), ports=(50123, 880),
              fragment=0):
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 28 + len(datagram), 7, fragment, 128, 17, 0,
                     bytes(source), bytes(destination))
    udp = struct.pack(">HHHH", ports[0], ports[1], 8 + len(datagram), 0)
    return bytes(12) + b"\x08\x00" + ip + udp + datagram


def pcap_frame(frame, seconds=1700000000, fraction=25000, big=False, cut=None):
    order = ">" if big else "<"
    captured = frame[:cut] if cut is not None else frame
    return struct.pack(order + "IIII", seconds, fraction, len(captured), len(frame)) + captured


def pcap_seeds():
    arp = bytes(12) + b"\x08\x06" + bytes(28)
    frames = (pcap_frame(udp_frame(RECORD)) + pcap_frame(arp, fraction=50000)
              + pcap_frame(udp_frame(LINK_TEST, (192, 168, 1, 5)), fraction=75000))
    big = pcap_header(big=True, nanoseconds=True) + pcap_frame(
        udp_frame(RECORD), fraction=999999999, big=True)
    return {
        "empty": b"",
        # The magic in the other byte order, then less than the rest of a header.
        "header-cut-big-endian": pcap_header(big=True)[:10],
        "header-cut": pcap_header()[:23],
        "header-only": pcap_header(),
        "listener-capture": pcap_header() + frames,
        "nanoseconds-big-endian": big,
        "link-type-raw": pcap_header(link_type=101) + frames,
        "fragment-and-padding": pcap_header()
        + pcap_frame(udp_frame(RECORD, fragment=0x2000))
        + pcap_frame(udp_frame(b"\x01\x02") + bytes(16)),
        "last-frame-cut": pcap_header() + frames + pcap_frame(udp_frame(RECORD))[:600],
        "snapshot-cut": pcap_header() + pcap_frame(udp_frame(RECORD), cut=96),
    }


def nats_seeds():
    info = (b'INFO {"server_id":"NSID","server_name":"n1","version":"2.9.10","max_payload":2048,'
            b'"headers":true,"auth_required":true,"nonce":"abc",'
            b'"connect_urls":["127.0.0.1:4222","[::1]:4223"]}\r\n')
    record = bytes((i * 7 + 3) & 0xFF for i in range(1172))
    headers = b"NATS/1.0\r\nCorvantis-Kind: telemetry\r\n\r\n"
    hmsg = (b"HMSG corvantis.telemetry 1 %d %d\r\n" % (len(headers), len(headers) + len(record))
            + headers + record + b"\r\n")
    session = (info + b"+OK\r\nPING\r\nPONG\r\nMSG a.b 2 inbox.1 5\r\nhello\r\n" + hmsg
               + b"HMSG a 3 30 30\r\nNATS/1.0 503 No Responders\r\n\r\n\r\n"
               + b"-ERR 'Permissions Violation for Publish to a'\r\n")
    return {
        "session": session,
        "info-lame-duck-tls": b'INFO {"server_id":"X","ldm":true,"tls_required":true}\r\n',
        "msg-split-crlf": b"MSG a 1 4\r\n\r\n\r\n\r\nPING\n",
        "line-too-long": b"MSG " + b"a" * 4100 + b" 1 1\r\nx\r\n",
        "over-max-payload": info + b"MSG a 1 2049\r\n",
        "no-crlf-after-payload": b"MSG a 1 5\r\nhelloXX",
        "closed-mid-message": hmsg[:600],
        "bad-numbers": b"MSG a x 5\r\nHMSG a 1 30 20\r\nMSG a 1 99999999999999999999\r\n",
        "bad-headers": b"HMSG a 1 21 21\r\nNATS/1.0\r\nnocolon\r\n\r\n\r\n",
        "info-not-json": b"INFO {nope\r\n-ERR 'Authorization Violation'\r\n",
        "credentials": b"user bridge\npassword hunter2\n",
        "url": b"tls://[::1]:4443",
    }


def main():
    for name, data in PREFERENCES.items():
        write("preferences", name, data)
    for name, data in telemetry_seeds().items():
        write("telemetry", name, data)
    for name, data in scoring_seeds().items():
        write("scoring", name, data)
    for name, data in recording_seeds().items():
        write("recording", name, data)
    for name, data in pcap_seeds().items():
        write("pcap", name, data)
    for name, data in nats_seeds().items():
        write("nats_protocol", name, data)


if __name__ == "__main__":
    main()
