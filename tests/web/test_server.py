#!/usr/bin/env python3
"""pbcinfo --serve and --html over real HTTP, on authored discs: menus.cue as BIN/CUE,
fields.cue (with its still pictures) turned into a CIF image, and the Super Video CD svcd.cue.

    test_server.py PBCINFO MAKE_CIF DISC_DIR
"""
import hashlib
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PBCINFO, MAKE_CIF, DISC_DIR = sys.argv[1:4]
DISC = os.path.join(DISC_DIR, "menus.cue")
PAGE = {
    "/": "text/html; charset=utf-8",
    "/index.html": "text/html; charset=utf-8",
    "/style.css": "text/css; charset=utf-8",
    "/app.js": "text/javascript; charset=utf-8",
    "/machine.js": "text/javascript; charset=utf-8",
    "/vendor/jsmpeg.js": "text/javascript; charset=utf-8",
    "/vendor/viz.js": "text/javascript; charset=utf-8",
    "/disc.json": "application/json; charset=utf-8",
    "/play.json": "application/json; charset=utf-8",
}


def digest(paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def pbcinfo(*args):
    return subprocess.run([PBCINFO, *args], capture_output=True, timeout=60)


class Served:
    """A running pbcinfo --serve; its first line gives the port."""

    def __init__(self, image, *options):
        self.image = image
        self.proc = subprocess.Popen([PBCINFO, "--serve", *options, image],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.first_line = self.proc.stdout.readline().decode()
        prefix = "Serving %s at http://127.0.0.1:" % image
        if not self.first_line.startswith(prefix):
            self.proc.kill()
            raise AssertionError("first line: %r, stderr %r"
                                 % (self.first_line, self.proc.stderr.read()))
        self.port = int(self.first_line[len(prefix):].rstrip("/\n"))

    def get(self, path, headers=None, method="GET"):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.request(method, path, headers=headers or {})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    def raw(self, request):
        """The status code of a request sent as the bytes given."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(request)
            data = b""
            while b"\r\n" not in data:
                more = s.recv(4096)
                if not more:
                    break
                data += more
        return int(data.split(b" ", 2)[1]) if data else 0

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        status = self.proc.wait(timeout=20)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cif = os.path.join(cls.tmp.name, "fields.cif")
        subprocess.run([MAKE_CIF, os.path.join(DISC_DIR, "fields.cue"), cls.cif], check=True)
        cls.disc_files = [DISC, os.path.join(DISC_DIR, "menus.bin")]
        cls.hashes = digest(cls.disc_files), digest([cls.cif])
        cls.server = Served(DISC)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        assert status == 0, status
        # Nothing the tests did wrote the images.
        assert (digest(cls.disc_files), digest([cls.cif])) == cls.hashes
        cls.tmp.cleanup()

    def disc_json(self):
        r, body = self.server.get("/disc.json")
        self.assertEqual(r.status, 200)
        return json.loads(body)

    def test_page_paths_and_types(self):
        for path, kind in PAGE.items():
            with self.subTest(path=path):
                r, body = self.server.get(path)
                self.assertEqual((r.status, r.getheader("Content-Type")), (200, kind))
                self.assertTrue(body)
        self.assertEqual(self.server.get("/")[1], self.server.get("/index.html")[1])

    def test_disc_json(self):
        d = self.disc_json()
        self.assertEqual((d["image"], d["after"], d["album"], d["volume"], d["volumes"],
                          d["table"], d["svcd"]),
                         ("menus.cue", False, "MENUS", 1, 1, "EXT/PSD_X.VCD", False))
        self.assertEqual(d["areas"], {})
        self.assertEqual(d["dot"], pbcinfo("--dot", DISC).stdout.decode())
        listing = pbcinfo(DISC).stdout.decode()
        for lid, node in d["nodes"].items():
            self.assertIn('"%s" [shape=box' % node, d["dot"])
            self.assertIn('"%s" [shape=box, label="LID %s\\n' % (node, lid), d["dot"].replace(
                'style="rounded,filled", fillcolor="#dde8f5", ', ""))
            self.assertIn("LID %s" % lid, listing)
        self.assertEqual(sorted(d["items"], key=int), ["2", "3", "4", "1000"])
        for number, item in d["items"].items():
            ext = ".ts" if item["kind"] == "motion" else ".png"
            self.assertEqual(item["url"], "media/" + number + ext)
            self.assertGreater(item["sectors"], 0)
            r, body = self.server.get("/" + item["url"])
            self.assertEqual(r.status, 200)
            self.assertEqual(r.getheader("Content-Type"),
                             "video/mp2t" if ext == ".ts" else "image/png")
            self.assertTrue(body)

    def test_play_json_is_pbcinfo_play_json(self):
        self.assertEqual(self.server.get("/play.json")[1],
                         pbcinfo("--play", "--json", DISC).stdout)

    def test_paths_outside_the_page_are_refused(self):
        for target in [b"/../etc/passwd", b"/%2e%2e/", b"/..%2f..%2f", b"/%2e%2e%2fetc%2fpasswd",
                       b"/media/../index.html", b"/media/%2e%2e/index.html", b"/media/99999.ts",
                       b"/media/2.png", b"/media/1000.png", b"/media/02.ts", b"/media/2.ts/",
                       b"//etc/passwd", b"/index.html/", b"/vendor/", b"/media/", b"/etc/passwd",
                       b"/node_modules/@viz-js/viz/package.json", b"/web/index.html",
                       b"http://127.0.0.1/index.html", b"http://evil.example/index.html"]:
            with self.subTest(target=target):
                request = b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                self.assertIn(self.server.raw(request), (400, 404))

    def test_oversized_requests_are_refused(self):
        host = b"Host: 127.0.0.1\r\n"
        for request, status in [
                (b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n" + host + b"\r\n", 414),
                (b"GET / HTTP/1.1\r\n" + host + b"X: " + b"a" * 9000 + b"\r\n\r\n", 400),
                # Many short header lines: each is short, together they would fill the memory.
                (b"GET / HTTP/1.1\r\n" + host + b"X: y\r\n" * 8000 + b"\r\n", 400)]:
            with self.subTest(request=request[:40], size=len(request)):
                self.assertEqual(self.server.raw(request), status)
        self.assertEqual(self.server.get("/index.html")[0].status, 200)

    def test_slow_and_idle_clients_do_not_hold_the_server(self):
        # A request that never ends, a header line at a time (each well within any read
        # timeout), is ended after a few seconds.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            start = time.monotonic()
            try:
                while time.monotonic() - start < 15:
                    s.sendall(b"X: y\r\n")
                    time.sleep(0.3)
            except OSError:
                pass
            self.assertLess(time.monotonic() - start, 5)
        # Connections that say nothing, or never finish their request, leave the server
        # answering others at once.
        quiet = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(24)]
        try:
            for s in quiet[::2]:
                s.sendall(b"GET / HTTP/1.1\r\n")
            time.sleep(0.2)
            start = time.monotonic()
            self.assertEqual(self.server.get("/index.html")[0].status, 200)
            self.assertLess(time.monotonic() - start, 1)
        finally:
            for s in quiet:
                s.close()

    def test_other_hosts_are_refused(self):
        port = str(self.server.port).encode()
        for host, status in [(b"evil.example", 421), (b"127.0.0.1.evil", 421),
                             (b"localhost.evil:" + port, 421), (b"127.0.0.2", 421),
                             (b"127.0.0.1:1", 421), (b"", 421), (b"127.0.0.1", 200),
                             (b"127.0.0.1:" + port, 200), (b"LOCALHOST:" + port, 200)]:
            with self.subTest(host=host):
                request = b"GET /index.html HTTP/1.1\r\nHost: " + host + b"\r\n\r\n"
                self.assertEqual(self.server.raw(request), status)
        self.assertEqual(self.server.raw(b"GET /index.html HTTP/1.0\r\n\r\n"), 421)
        for hosts in [(b"127.0.0.1", b"evil.example"), (b"evil.example", b"127.0.0.1")]:
            self.assertEqual(self.server.raw(b"GET /index.html HTTP/1.1\r\nHost: %s\r\nHost: %s"
                                             b"\r\n\r\n" % hosts), 400)
        self.assertEqual(self.server.raw(b"POST /index.html HTTP/1.1\r\nHost: localhost\r\n"
                                         b"Content-Length: 0\r\n\r\n"), 405)

    def test_ranges(self):
        # Item 3 is asked for a range first, before the server has made a full pass of it.
        r, part = self.server.get("/media/3.ts", {"Range": "bytes=1000-2999"})
        self.assertEqual(r.status, 206)
        r, full = self.server.get("/media/3.ts")
        self.assertEqual(r.status, 200)
        self.assertEqual(part, full[1000:3000])
        n = len(full)
        for header, first, last in [("bytes=0-0", 0, 0), ("bytes=%d-" % (n - 10), n - 10, n - 1),
                                    ("bytes=-188", n - 188, n - 1), ("bytes=5-%d" % (n + 99), 5, n - 1),
                                    ("bytes=188-375", 188, 375)]:
            with self.subTest(range=header):
                r, body = self.server.get("/media/3.ts", {"Range": header})
                self.assertEqual(r.status, 206)
                self.assertEqual(r.getheader("Content-Range"), "bytes %d-%d/%d" % (first, last, n))
                self.assertEqual(body, full[first:last + 1])
        r, _ = self.server.get("/media/3.ts", {"Range": "bytes=%d-" % n})
        self.assertEqual((r.status, r.getheader("Content-Range")), (416, "bytes */%d" % n))
        r, _ = self.server.get("/media/3.ts", method="HEAD")
        self.assertEqual((r.status, r.getheader("Content-Length")), (200, str(n)))
        # A page file takes ranges too; a range it cannot take gets the whole.
        page = self.server.get("/index.html")[1]
        self.assertEqual(self.server.get("/index.html", {"Range": "bytes=2-9"})[1], page[2:10])
        self.assertEqual(self.server.get("/index.html", {"Range": "bytes=0-1,4-5"})[1], page)

    def test_a_client_that_goes_away_mid_stream(self):
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(b"GET /media/2.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                s.recv(1000)
        r, body = self.server.get("/media/2.ts")
        self.assertEqual(r.status, 200)
        self.assertIsNone(self.server.proc.poll())

    def test_export_writes_what_the_server_serves(self):
        out = os.path.join(self.tmp.name, "export")
        result = pbcinfo("--html", out, DISC)
        self.assertEqual(result.returncode, 0, result.stderr)
        files = []
        for root, _, names in os.walk(out):
            files += [os.path.relpath(os.path.join(root, n), out) for n in names]
        d = self.disc_json()
        expected = [p[1:] for p in PAGE if p != "/"] + [i["url"] for i in d["items"].values()]
        self.assertEqual(sorted(files), sorted(expected))
        for name in files:
            with self.subTest(file=name), open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), self.server.get("/" + name)[1])
        self.assertEqual(os.listdir(self.tmp.name).count("export"), 1)
        self.assertFalse([n for n in os.listdir(self.tmp.name) if ".part-" in n])

        # Not over a folder that holds something, unless --force, which replaces it.
        with open(os.path.join(out, "mine.txt"), "w") as f:
            f.write("mine")
        result = pbcinfo("--html", out, DISC)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"not empty", result.stderr)
        self.assertTrue(os.path.exists(os.path.join(out, "mine.txt")))
        result = pbcinfo("--html", out, "--force", DISC)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "mine.txt")))
        self.assertTrue(os.path.exists(os.path.join(out, "media", "1000.ts")))
        self.assertFalse([n for n in os.listdir(self.tmp.name) if "export." in n])
        # An empty folder is taken; a file is not a folder.
        empty = os.path.join(self.tmp.name, "empty")
        os.mkdir(empty)
        self.assertEqual(pbcinfo("--html", empty, DISC).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(empty, "index.html")))
        self.assertEqual(pbcinfo("--html", os.path.join(empty, "index.html"), "--force",
                                 DISC).returncode, 255)

    def test_an_image_cut_short_while_served(self):
        # The BIN cut in track 4 after the server has streamed it: answers stay whole HTTP
        # (the length they give is the length they send), the stream ends where the image
        # does, and the server goes on.
        folder = os.path.join(self.tmp.name, "cut")
        os.mkdir(folder)
        cue = os.path.join(folder, "menus.cue")
        with open(DISC) as src, open(cue, "w") as dst:
            dst.write(src.read())
        with open(self.disc_files[1], "rb") as src, open(os.path.join(folder, "menus.bin"),
                                                          "wb") as dst:
            dst.write(src.read())
        served = Served(cue)
        try:
            whole = served.get("/media/4.ts")[1]
            os.truncate(os.path.join(folder, "menus.bin"), 1400 * 2352)
            try:
                served.get("/media/4.ts")  # may fail: it was promised at the old length
            except http.client.IncompleteRead:
                pass
            r, body = served.get("/media/4.ts")
            self.assertEqual(r.status, 200)
            r, _ = served.get("/media/4.ts", method="HEAD")
            self.assertEqual(int(r.getheader("Content-Length")), len(body))
            self.assertLess(len(body), len(whole))
            self.assertEqual(body[:1000], whole[:1000])
            r, part = served.get("/media/4.ts", {"Range": "bytes=100-"})
            self.assertEqual((r.status, part), (206, body[100:]))
            self.assertEqual(served.get("/index.html")[0].status, 200)
        finally:
            self.assertEqual(served.stop(), 0)

    def test_export_with_force_never_deletes_the_image(self):
        # The image in DIR, or only its BIN in a folder below DIR: refused, nothing deleted.
        for cue_dir, bin_dir, out in [("own", "own", "own"), ("up", "up/sub", "up/sub"),
                                      ("top", "top/a/b", "top/a")]:
            with self.subTest(out=out):
                for d in (cue_dir, bin_dir):
                    os.makedirs(os.path.join(self.tmp.name, d), exist_ok=True)
                cue = os.path.join(self.tmp.name, cue_dir, "menus.cue")
                bin_path = os.path.join(self.tmp.name, bin_dir, "menus.bin")
                with open(DISC) as f:
                    sheet = f.read().replace('"menus.bin"', '"%s"' % os.path.relpath(
                        bin_path, os.path.dirname(cue)))
                with open(cue, "w") as f:
                    f.write(sheet)
                os.link(self.disc_files[1], bin_path)
                result = pbcinfo("--html", os.path.join(self.tmp.name, out), "--force", cue)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"--force would delete it", result.stderr)
                self.assertTrue(os.path.exists(cue) and os.path.exists(bin_path))

    def test_export_through_a_link_to_a_folder(self):
        real = os.path.join(self.tmp.name, "real")
        link = os.path.join(self.tmp.name, "link")
        os.mkdir(real)
        os.symlink("real", link)
        for options in [[], ["--force"]]:
            with self.subTest(options=options):
                result = pbcinfo("--html", link, *options, DISC)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.readlink(link), "real")
                self.assertTrue(os.path.exists(os.path.join(real, "play.json")))

    def test_an_interrupted_export_leaves_no_half_folder(self):
        for delay in [0.02, 0.05, 0.1, 0.2]:
            out = os.path.join(self.tmp.name, "cut-%s" % delay)
            proc = subprocess.Popen([PBCINFO, "--html", out, DISC], stderr=subprocess.PIPE)
            time.sleep(delay)
            proc.send_signal(signal.SIGTERM)
            status = proc.wait(timeout=60)
            proc.stderr.close()
            with self.subTest(delay=delay, status=status):
                self.assertIn(status, (0, -signal.SIGTERM))
                self.assertFalse([n for n in os.listdir(self.tmp.name) if ".part-" in n])
                if os.path.exists(out):
                    self.assertTrue(os.path.exists(os.path.join(out, "play.json")))
                    self.assertEqual(len(os.listdir(os.path.join(out, "media"))), 4)
                else:
                    self.assertEqual(status, -signal.SIGTERM)

    def test_cif_image_and_after(self):
        served = Served(self.cif, "--after")
        try:
            d = json.loads(served.get("/disc.json")[1])
            self.assertEqual((d["image"], d["after"]), ("fields.cif", True))
            self.assertEqual(d["dot"], pbcinfo("--dot", "--after", self.cif).stdout.decode())
            self.assertEqual(served.get("/play.json")[1],
                             pbcinfo("--play", "--json", "--after", self.cif).stdout)
            kinds = {n: i["kind"] for n, i in d["items"].items()}
            self.assertEqual(kinds, {"2": "motion", "3": "motion", "1000": "still",
                                     "1001": "still", "1002": "motion"})
            for number, item in d["items"].items():
                r, body = served.get("/" + item["url"])
                self.assertEqual(r.status, 200)
                if item["kind"] == "still":
                    self.assertEqual(body[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(served.get("/media/%s.ts" % number)[0].status, 404)
                else:
                    # MPEG-TS: whole packets, each starting with its sync byte.
                    self.assertEqual(len(body) % 188, 0)
                    self.assertEqual(set(body[::188]), {0x47})
                    self.assertEqual(served.get("/media/%s.png" % number)[0].status, 404)
        finally:
            self.assertEqual(served.stop(signal.SIGINT), 0)

    def test_a_super_video_cd(self):
        # Its MPEG-2 items come as MPEG-1 previews at 352x240, the same bytes from the server
        # (whole or a range, each made again) and from the export.
        cue = os.path.join(DISC_DIR, "svcd.cue")
        served = Served(cue)
        try:
            d = json.loads(served.get("/disc.json")[1])
            self.assertEqual((d["album"], d["volume"], d["volumes"], d["table"], d["svcd"]),
                             ("SVCDMENUS", 1, 2, "PSD.SVD", True))
            self.assertEqual(d["dot"], pbcinfo("--dot", cue).stdout.decode())
            self.assertEqual(served.get("/play.json")[1], pbcinfo("--play", "--json", cue).stdout)
            self.assertEqual(sorted(d["items"], key=int), ["2", "3", "101", "1000"])
            self.assertEqual({i["kind"] for i in d["items"].values()}, {"motion"})
            # The hotspot areas of PSD.SVD's menus, as the listing gives them.
            areas = [(lid, a["key"], "%d,%d to %d,%d" % tuple(a["area"]))
                     for lid, listed in d["areas"].items() for a in listed]
            self.assertEqual(areas, [("2", "next", "200,180 to 250,220"),
                                     ("2", "return", "10,180 to 60,220"),
                                     ("2", "1", "20,20 to 120,90"), ("2", "2", "130,20 to 230,90")])
            listing = pbcinfo(cue).stdout.decode()
            for _, key, corners in areas:
                name = "selection " + key if key.isdigit() else key
                self.assertIn("    %s area: %s\n" % (name, corners), listing)
            media = {}
            for number, item in d["items"].items():
                r, body = served.get("/" + item["url"])
                self.assertEqual((r.status, r.getheader("Content-Type")), (200, "video/mp2t"))
                self.assertEqual((len(body) % 188, set(body[::188])), (0, {0x47}))
                media[item["url"]] = body
            probe = subprocess.run(
                ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                 "stream=codec_name,width,height", "-of", "csv=p=0", "-"],
                input=media["media/2.ts"], capture_output=True, timeout=60)
            # (its program and its stream list the one video stream)
            self.assertEqual(set(probe.stdout.split()), {b"mpeg1video,352,240"}, probe.stderr)
            whole = media["media/1000.ts"]
            r, part = served.get("/media/1000.ts", {"Range": "bytes=5000-60000"})
            self.assertEqual((r.status, part), (206, whole[5000:60001]))
            out = os.path.join(self.tmp.name, "svcd-export")
            result = pbcinfo("--html", out, cue)
            self.assertEqual(result.returncode, 0, result.stderr)
            for url, body in media.items():
                with self.subTest(url=url), open(os.path.join(out, url), "rb") as f:
                    self.assertEqual(f.read(), body)
        finally:
            self.assertEqual(served.stop(), 0)

    def test_port_given_and_taken(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        served = Served(DISC, "--port", str(port))
        try:
            self.assertEqual(served.port, port)
            # Another server cannot have the same port.
            result = pbcinfo("--serve", "--port", str(port), DISC)
            self.assertEqual(result.returncode, 255)
            self.assertIn(b"Can't listen on 127.0.0.1:%d" % port, result.stderr)
        finally:
            self.assertEqual(served.stop(signal.SIGTERM), 0)

    def test_option_errors(self):
        for args in [["--serve", "--html", "out"], ["--serve", "--play"], ["--serve", "--dot"],
                     ["--html", "out", "--json"], ["--html", "out", "--play"], ["--port", "0"],
                     ["--force"], ["--serve", "--force"], ["--html", "out", "--port", "1"],
                     ["--serve", "--port", "http"], ["--serve", "--port", "65536"],
                     ["--serve", "--port", "-1"], ["--serve", "--keys", "1"], ["--html"],
                     ["--serve"]]:
            with self.subTest(args=args):
                result = pbcinfo(*args, *([DISC] if args != ["--serve"] else []))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"pbcinfo: "), result.stderr)
        self.assertEqual(pbcinfo("--serve", os.path.join(self.tmp.name, "none.cue")).returncode,
                         255)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
