#!/usr/bin/env python3
# The peak memory (VmHWM) of one FastCGI responder after 10 and after 10,000 requests of one kind.
#   bench/fcgi_peak_memory.py PROGRAM [--post BODY] [NAME=VALUE...]   prints "after-10-kB after-10000-kB"
import os, socket, struct, subprocess, sys, tempfile

program, args = sys.argv[1], sys.argv[2:]
body = b""
if args[:1] == ["--post"]:
    body, args = args[1].encode(), args[2:]
params = dict(a.split("=", 1) for a in args)
params.update(REQUEST_METHOD="POST" if body else "GET", CONTENT_LENGTH=str(len(body)),
              CONTENT_TYPE="application/x-www-form-urlencoded", GATEWAY_INTERFACE="CGI/1.1")

def record(kind, content=b""):
    return struct.pack(">BBHHBB", 1, kind, 1, len(content), 0, 0) + content

def pairs(values):
    out = b""
    for name, value in values.items():
        name, value = name.encode(), value.encode("latin-1")
        out += bytes([len(name)]) + (bytes([len(value)]) if len(value) < 128 else struct.pack(">I", len(value) | 1 << 31))
        out += name + value
    return out

request = (record(1, struct.pack(">HB5x", 1, 0)) + record(4, pairs(params)) + record(4) +
           (record(5, body) if body else b"") + record(5))

folder = tempfile.mkdtemp()
address = os.path.join(folder, "responder.sock")
listener = socket.socket(socket.AF_UNIX)
listener.bind(address)
listener.listen(8)
# The limit on requests is raised so that the process that served the first 10 also serves the 10,000th.
env = dict(os.environ, QUOREL_FASTCGI_MAX_REQUESTS="20000")
responder = subprocess.Popen([os.path.abspath(program)], stdin=listener, cwd=os.path.dirname(os.path.abspath(program)),
                             env=env, stdout=subprocess.DEVNULL)

def serve_one():
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(address)
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
        assert b"\x01\x03\x00\x01" in answer, "no END_REQUEST"

def peak_kb():
    with open(f"/proc/{responder.pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

peaks = []
for served in range(1, 10001):
    serve_one()
    if served in (10, 10000):
        peaks.append(peak_kb())
responder.kill()
responder.wait()
os.unlink(address)
os.rmdir(folder)
print(*peaks)
