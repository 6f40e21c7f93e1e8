#!/usr/bin/env python3
"""Makes the files of this folder with Debian's firefox-esr.

Runs the browser headless (under xvfb-run) with a profile of its own, drives it
over Marionette (its own remote protocol, on 127.0.0.1), visits pages of a
local server, pins, groups and closes tabs and a window, and copies the
profile's places.sqlite (with its -wal while the browser runs) and session
files here. The databases are stored gzipped (mostly empty pages). Usage:
xvfb-run -a python3 make_fixtures.py
"""
import gzip
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = self.path.strip("/").split(".")[0] or "index"
        body = f"<!doctype html><title>Page {name}</title><p>{name}".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Marionette:
    def __init__(self, port):
        deadline = time.time() + 60
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.3)
        self.buf = b""
        self.next_id = 0
        self.read()  # greeting

    def read(self):
        while b":" not in self.buf:
            self.buf += self.sock.recv(65536)
        length, rest = self.buf.split(b":", 1)
        length = int(length)
        while len(rest) < length:
            rest += self.sock.recv(65536)
        self.buf = rest[length:]
        return json.loads(rest[:length])

    def call(self, name, params=None):
        self.next_id += 1
        data = json.dumps([0, self.next_id, name, params or {}]).encode()
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        while True:
            reply = self.read()
            if reply[0] == 1 and reply[1] == self.next_id:
                if reply[2]:
                    raise RuntimeError(f"{name}: {reply[2]}")
                return reply[3]

    def chrome(self, script):
        return self.call("WebDriver:ExecuteAsyncScript" if "resolve" in script else "WebDriver:ExecuteScript",
                         {"script": script, "args": []}).get("value")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    work = tempfile.mkdtemp(prefix="ff-fixture-")
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    mport = free_port()
    prefs = {
        "marionette.port": mport,
        "browser.startup.page": 3,
        "browser.sessionstore.interval": 500,
        "browser.shell.checkDefaultBrowser": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "browser.tabs.groups.enabled": True,
        "browser.aboutwelcome.enabled": False,
        "startup.homepage_welcome_url": "about:blank",
        "browser.startup.homepage_override.mstone": "ignore",
        "app.update.disabledForTesting": True,
        "network.proxy.type": 0,
        # No preallocation: the database stays the size of its data.
        "places.database.growthIncrementKiB": 0,
    }
    with open(os.path.join(profile, "user.js"), "w") as f:
        for k, v in prefs.items():
            f.write(f"user_pref({json.dumps(k)}, {json.dumps(v)});\n")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, ".config"),
               XDG_CACHE_HOME=os.path.join(work, ".cache"), MOZ_CRASHREPORTER_DISABLE="1")
    proc = subprocess.Popen(["firefox-esr", "--headless", "--marionette", "-remote-allow-system-access", "--profile", profile],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        m = Marionette(mport)
        m.call("WebDriver:NewSession", {"capabilities": {}})
        nav = lambda url: m.call("WebDriver:Navigate", {"url": url})
        nav(base + "/alpha")
        nav(base + "/beta")
        nav(base + "/gamma")
        m.call("WebDriver:Back")  # the current entry is beta, of three
        m.call("Marionette:SetContext", {"value": "chrome"})
        # Tabs of the first window, loaded and settled one by one.
        m.chrome(f"""
          const [resolve] = [arguments[arguments.length - 1]];
          const win = Services.wm.getMostRecentWindow("navigator:browser");
          const g = win.gBrowser;
          const open = url => {{
            const tab = g.addTrustedTab(url);
            return new Promise(r => {{
              const b = tab.linkedBrowser;
              const wanted = Services.io.newURI(url);
              const check = () => b.currentURI.equals(wanted) && !b.webProgress.isLoadingDocument
                ? r(tab) : setTimeout(check, 100);
              check();
            }});
          }};
          (async () => {{
            const pinned = await open("{base}/pinned");
            g.pinTab(pinned);
            const d = await open("{base}/delta");
            const e = await open("{base}/epsilon");
            const work = g.addTabGroup([d, e], {{label: "Work", color: "blue"}});
            const z = await open("{base}/zeta");
            const later = g.addTabGroup([z], {{label: "Later", color: "gray"}});
            later.collapsed = true;
            const closing = await open("{base}/closed-tab");
            await new Promise(r => setTimeout(r, 700));
            g.removeTab(closing, {{animate: false}});
            // A second window with two tabs, then closed.
            const w2 = win.OpenBrowserWindow();
            await new Promise(r => w2.addEventListener("load", r, {{once: true}}));
            await new Promise(r => setTimeout(r, 500));
            const g2 = w2.gBrowser;
            const t1 = g2.addTrustedTab("{base}/window-one");
            const t2 = g2.addTrustedTab("{base}/window-two");
            g2.removeTab(g2.tabs[0], {{animate: false}});
            await new Promise(r => setTimeout(r, 1500));
            w2.close();
            await new Promise(r => setTimeout(r, 1500));
            resolve("ok");
          }})();
        """)
        # Let the session store write, then copy what a running browser leaves.
        time.sleep(3)
        running = os.path.join(HERE, "running")
        shutil.rmtree(running, ignore_errors=True)
        os.makedirs(os.path.join(running, "sessionstore-backups"))
        for name in ["places.sqlite", "places.sqlite-wal", "places.sqlite-shm"]:
            if os.path.exists(os.path.join(profile, name)):
                shutil.copy2(os.path.join(profile, name), os.path.join(running, name))
        for name in os.listdir(os.path.join(profile, "sessionstore-backups")):
            if name.endswith(("lz4",)) or "jsonlz4" in name:
                shutil.copy2(os.path.join(profile, "sessionstore-backups", name),
                             os.path.join(running, "sessionstore-backups", name))
        try:
            m.call("Marionette:Quit", {"flags": ["eAttemptQuit"]})
        except Exception:
            pass
        proc.wait(timeout=60)
        closed = os.path.join(HERE, "closed")
        shutil.rmtree(closed, ignore_errors=True)
        os.makedirs(closed)
        for name in ["sessionstore.jsonlz4", "places.sqlite"]:
            if os.path.exists(os.path.join(profile, name)):
                shutil.copy2(os.path.join(profile, name), os.path.join(closed, name))
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    # The databases are mostly empty pages: kept gzipped, unpacked by the tests.
    for root, _, files in os.walk(HERE):
        for f in files:
            if ".sqlite" in f and not f.endswith(".gz"):
                p = os.path.join(root, f)
                with open(p, "rb") as src, open(p + ".gz", "wb") as raw:
                    with gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, filename="") as out:
                        out.write(src.read())
                os.remove(p)
    for root, _, files in os.walk(HERE):
        for f in sorted(files):
            p = os.path.join(root, f)
            print(os.path.relpath(p, HERE), os.path.getsize(p))


if __name__ == "__main__":
    sys.exit(main())
