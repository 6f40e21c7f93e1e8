#!/usr/bin/env python3
"""Runs the Windows build of tabfinch under Wine and the Linux build on the
same copies of the real-browser profiles, and requires the same bytes.

The Windows output may differ only where Windows is meant to differ: lines
on standard output and standard error end with CR LF (the CSV rows, which
carry their own CR LF, stay as they are), and paths are Windows paths. Files
the program writes (--output) must be byte-identical.

The data folders have non-ASCII names (umlauts and a character outside the
Basic Multilingual Plane), one lies on another drive letter, one is deeper
than 260 characters, and one is the LOCALAPPDATA that Wine itself gives its
user. The same profiles laid into other browsers' folders (Edge and Brave
below LOCALAPPDATA, Opera and Opera GX in the roaming APPDATA, Opera's root
once itself the profile and once holding Local State and Default) are read
on a drive of ours and in the folders Wine gives its user. The closing line
is "N passed, N failed".

  compare_exe.py --linux BIN --exe EXE [--host-exe EXE] --launcher EXE --fixture DIR --work DIR

--exe is the console program that runs the commands; --host-exe, when given,
is the windowed program that Chrome starts as the native host, with its
standard handles given to it the way Chrome gives them.
Wine's variables (WINEPREFIX and the rest) come from the caller.
"""
import argparse
import csv
import datetime
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

ZONE = "Europe/Berlin"
HOURS = "87600"
NON_ASCII = "Ä ö 𝄞"


def windows_path(path: str) -> str:
    """The Windows form of a path under Wine's Z: drive (the Unix root)."""
    return "Z:" + path.replace("/", "\\")


def wine_user_folder(name: str) -> str:
    return "C:\\users\\" + os.environ["USER_NAME"] + "\\AppData\\" + name


class DataRoot:
    """A LOCALAPPDATA folder seen from both sides, and the APPDATA (roaming)
    folder beside it when the case has one."""

    def __init__(self, unix: Path, windows: str | None, roaming: Path | None = None,
                 roaming_windows: str | None = None):
        self.unix = unix
        # None: the Windows program is given no LOCALAPPDATA of ours and
        # keeps the one Wine sets up for its user.
        self.windows = windows
        # roaming None: Linux runs without APPDATA, and the Windows program
        # keeps Wine's, which holds no browser's folder. roaming_windows
        # None: Wine's is the one meant.
        self.roaming = roaming
        self.roaming_windows = roaming_windows

    def shown(self) -> str:
        return self.windows if self.windows is not None else wine_user_folder("Local")

    def prefixes(self):
        """Each Linux folder with the Windows path that shows it."""
        yield str(self.unix), self.shown()
        if self.roaming is not None:
            yield str(self.roaming), self.roaming_windows if self.roaming_windows is not None else wine_user_folder("Roaming")


class Comparison:
    def __init__(self, args):
        self.linux = args.linux
        self.exe = windows_path(str(Path(args.exe).resolve()))
        self.host_exe = windows_path(str(Path(args.host_exe or args.exe).resolve()))
        self.launcher = str(Path(args.launcher).resolve())
        self.fixture = Path(args.fixture)
        self.stand_in_browser = Path(args.stand_in_browser).resolve()
        self.work = Path(args.work).resolve()
        self.passed = 0
        self.failed = 0

    # Data ------------------------------------------------------------------

    def make_root(self, unix: Path, windows: str | None, state: str | None = "current") -> DataRoot:
        if unix.exists():
            shutil.rmtree(unix)
        unix.mkdir(parents=True)
        shutil.copytree(self.fixture, unix, dirs_exist_ok=True)
        self.rename_profile(unix / "Google" / "Chrome" / "User Data", "Profile 1", "Profil " + NON_ASCII)
        if state is not None:
            self.write_state(unix, state)
        return DataRoot(unix, windows)

    def twin_roots(self, drive_q: Path, name: str, state: str | None = "current"):
        """Two fresh data folders on Q:, one per build, for runs that write into them."""
        linux = self.make_root(drive_q / (name + "-linux") / "Local", None, state)
        windows = self.make_root(drive_q / (name + "-windows") / "Local", f"Q:\\{name}-windows\\Local", state)
        return linux, windows

    @staticmethod
    def lay_other_browsers(local: Path, roaming: Path, opera_root_is_profile: bool):
        """Chrome's profiles below `local` laid into Edge's and Brave's folders
        and, in `roaming`, Opera GX's (Local State and the profile folders)
        and Opera's: its root either is the one profile or holds Local State
        and Default."""
        chrome = local / "Google" / "Chrome" / "User Data"
        for folder in (local / "Microsoft" / "Edge" / "User Data",
                       local / "BraveSoftware" / "Brave-Browser" / "User Data",
                       roaming / "Opera Software" / "Opera GX Stable"):
            shutil.copytree(chrome, folder)
        opera = roaming / "Opera Software" / "Opera Stable"
        if opera_root_is_profile:
            shutil.copytree(chrome / "Default", opera)
        else:
            opera.mkdir(parents=True)
            shutil.copy2(chrome / "Local State", opera / "Local State")
            shutil.copytree(chrome / "Default", opera / "Default")

    @staticmethod
    def rename_profile(user_data: Path, old: str, new: str):
        (user_data / old).rename(user_data / new)
        local_state = user_data / "Local State"
        state = json.loads(local_state.read_text(encoding="utf-8"))

        def rename(value):
            if isinstance(value, dict):
                return {(new if key == old else key): rename(item) for key, item in value.items()}
            if isinstance(value, list):
                return [rename(item) for item in value]
            return new if value == old else value

        local_state.write_text(json.dumps(rename(state), ensure_ascii=False), encoding="utf-8")

    @staticmethod
    def write_state(unix: Path, kind: str):
        """An update state checked today, so that the gate makes no request."""
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        state = {"lastSuccessfulCheckDate": today}
        if kind == "available":
            state.update(newerVersion="0.9.0", newerDetectedUtc=today + "T00:00:00Z",
                         downloadUrl="https://downloads.example.org/tabfinch")
        elif kind == "blocked":
            state.update(newerVersion="0.9.0", newerDetectedUtc="2020-01-01T00:00:00Z",
                         downloadUrl="https://downloads.example.org/tabfinch")
        folder = unix / "Veskaro" / "Tabfinch"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "update-state.json").write_text(json.dumps(state, indent=2) + "\n", encoding="utf-8")

    # Runs ------------------------------------------------------------------

    def run_linux(self, root: DataRoot | None, args, stdin=b""):
        env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
        env.update(TZ=ZONE, HOME=str(self.work / "home"), LC_ALL="C.UTF-8")
        env.pop("LOCALAPPDATA", None)
        env.pop("APPDATA", None)
        if root is not None:
            env["LOCALAPPDATA"] = str(root.unix)
            if root.roaming is not None:
                env["APPDATA"] = str(root.roaming)
        done = subprocess.run([self.linux, *args], input=stdin, capture_output=True, env=env, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def run_windows(self, root: DataRoot | None, args, stdin=b"", exe=None):
        # Wine reads the zone from TZ; the Windows C runtime would read the
        # same variable as a Windows zone string, so the child goes without.
        changes = ["-TZ"]
        if root is None:
            changes.append("-LOCALAPPDATA")
        else:
            if root.windows is not None:
                changes.append("LOCALAPPDATA=" + root.windows)
            if root.roaming_windows is not None:
                changes.append("APPDATA=" + root.roaming_windows)
        env = dict(os.environ, TZ=ZONE, LC_ALL="C.UTF-8")
        command = ["wine", self.launcher, *changes, "--", exe or self.exe, *args]
        done = subprocess.run(command, input=stdin, capture_output=True, env=env, timeout=300)
        return done.returncode, done.stdout, done.stderr

    # Expectations ----------------------------------------------------------

    @staticmethod
    def crlf(data: bytes) -> bytes:
        return data.replace(b"\n", b"\r\n")

    @staticmethod
    def map_paths(data: bytes, root: DataRoot, escaped: bool) -> bytes:
        """Paths below the Linux data folders become the Windows ones."""
        text = data.decode("utf-8")
        for prefix, shown in root.prefixes():

            def convert(match, shown=shown):
                tail = match.group(1).replace("/", "\\")
                path = shown + tail
                return path.replace("\\", "\\\\") if escaped else path

            text = re.sub(re.escape(prefix) + r"((?:/[^\t\n\"]*)?)", convert, text)
        return text.encode("utf-8")

    def as_twin(self, data: bytes, linux: DataRoot, windows: DataRoot, escaped: bool) -> bytes:
        """Linux output about its own folder, as the Windows build shows its twin."""
        return self.map_paths(data.replace(str(linux.unix).encode(), str(windows.unix).encode()), windows, escaped)

    def check(self, name, actual, expected):
        if actual == expected:
            self.passed += 1
            print("ok   " + name)
            return
        self.failed += 1
        print("FAIL " + name)
        if not isinstance(actual, tuple):
            actual, expected = (actual,), (expected,)
        labels = ("status", "stdout", "stderr", "file") if len(actual) > 1 else ("content",)
        for label, a, e in zip(labels, actual, expected):
            if a != e:
                if isinstance(a, bytes) and isinstance(e, bytes):
                    at = next((i for i in range(min(len(a), len(e))) if a[i] != e[i]), min(len(a), len(e)))
                    print(f"     {label} differs at byte {at} (windows {len(a)} bytes, expected {len(e)})")
                    print(f"       windows:  {a[max(0, at - 40):at + 40]!r}")
                    print(f"       expected: {e[max(0, at - 40):at + 40]!r}")
                else:
                    print(f"     {label}: windows {a!r}, expected {e!r}")

    def compare(self, name, root, args, *, stdout="lines", stdin=b"", output=None, normalize=None):
        """Runs both builds. stdout: "lines" (CR LF on Windows), "raw" (the
        same bytes) or "json-paths" (lines, with escaped Windows paths)."""
        results = []
        for side, runner, out_path in (("linux", self.run_linux, output and output[0]),
                                       ("windows", self.run_windows, output and output[1])):
            if out_path is not None and Path(out_path).exists():
                Path(out_path).unlink()
            status, out, err = runner(root, [a(side) if callable(a) else a for a in args], stdin)
            produced = Path(out_path).read_bytes() if out_path is not None and Path(out_path).exists() else None
            if normalize:
                out, err = normalize(out), normalize(err)
            results.append((status, out, err, produced))
        (l_status, l_out, l_err, l_file), actual = results
        if root is not None:
            escaped = stdout == "json-paths"
            l_out = self.map_paths(l_out, root, escaped)
            l_err = self.map_paths(l_err, root, False)
        if stdout != "raw":
            l_out = self.crlf(l_out)
        expected = (l_status, l_out, self.crlf(l_err), l_file)
        self.check(name, actual, expected)
        return actual

    # Cases -----------------------------------------------------------------

    def run(self):
        drive_q = self.work / "drive-q"
        drive_q.mkdir(parents=True, exist_ok=True)
        dosdevice = Path(os.environ["WINEPREFIX"]) / "dosdevices" / "q:"
        if dosdevice.is_symlink() or dosdevice.exists():
            dosdevice.unlink()
        dosdevice.symlink_to(drive_q.resolve())
        # Wine's own folders of its user: the cases that need a browser's
        # folder there lay it in and take it out; a run that stopped early
        # must not leave it to the next.
        wine_user = Path(os.environ["WINEPREFIX"]) / "drive_c" / "users" / os.environ["USER_NAME"] / "AppData"
        system_unix, system_roaming = wine_user / "Local", wine_user / "Roaming"
        # (Wine keeps folders of its own below Local\\Microsoft.)
        wine_user_leftovers = [system_unix / name for name in ("Google", "Veskaro", "Microsoft/Edge", "BraveSoftware")]
        wine_user_leftovers.append(system_roaming / "Opera Software")
        for leftover in wine_user_leftovers:
            shutil.rmtree(leftover, ignore_errors=True)

        # Another drive letter, non-ASCII all the way down.
        main = self.make_root(drive_q / ("Nutzer " + NON_ASCII) / "AppData" / "Local",
                              "Q:\\Nutzer " + NON_ASCII + "\\AppData\\Local")
        out_dir = drive_q / ("Ausgabe " + NON_ASCII)
        out_dir.mkdir(exist_ok=True)
        out_windows = "Q:\\Ausgabe " + NON_ASCII + "\\"
        profile = "Profil " + NON_ASCII

        def output(name):
            return (lambda side: str(out_dir / ("linux-" + name)) if side == "linux" else out_windows + "windows-" + name,
                    (str(out_dir / ("linux-" + name)), str(out_dir / ("windows-" + name))))

        self.compare("profiles", main, ["profiles"])
        self.compare("scan (table)", main, ["scan", "--hours", HOURS])
        self.compare("scan --format json", main, ["scan", "--hours", HOURS, "--format", "json"])
        self.compare("scan --format csv", main, ["scan", "--hours", HOURS, "--format", "csv"], stdout="raw")
        self.compare("scan --duplicates --format json", main, ["scan", "--hours", HOURS, "--duplicates", "--format", "json"])
        self.compare("scan --domain", main, ["scan", "--hours", HOURS, "--domain"])
        self.compare("scan --domain --duplicates --format csv", main,
                     ["scan", "--hours", HOURS, "--domain", "--duplicates", "--format", "csv"], stdout="raw")
        self.compare("scan --profile (non-ASCII)", main, ["scan", "--hours", HOURS, "--profile", profile, "--format", "json"])
        self.compare("scan --profile Default --profile (non-ASCII)", main,
                     ["scan", "--hours", HOURS, "--profile", "Default", "--profile", profile])
        for name, extra in (("json", ["--format", "json"]), ("csv", ["--format", "csv"])):
            arg, files = output("scan Ü 𝄞." + name)
            self.compare(f"scan --format {name} --output (non-ASCII file)", main,
                         ["scan", "--hours", HOURS, *extra, "--output", arg], output=files)
        arg, files = output("table.txt")
        self.compare("scan --format table --output writes no file", main,
                     ["scan", "--hours", HOURS, "--output", arg], output=files)
        self.compare("scan --hours 0", main, ["scan", "--hours", "0"])
        self.compare("scan --hours x (usage)", main, ["scan", "--hours", "x"])
        self.compare("--help", main, ["--help"])
        self.compare("scan --help", main, ["scan", "--help"])
        self.compare("logger-status (no archive)", main, ["logger-status"], stdout="json-paths")
        # Linux falls back to the XDG folders; Windows has nothing to fall back on.
        status, out, err = self.run_windows(None, ["profiles"])
        self.check("no LOCALAPPDATA", (status, out, err), (1, b"", b"Error: LOCALAPPDATA is not available\r\n"))

        # Without a command the console program hands over to the window:
        # scripts/windows-installer-tests.sh checks that path.

        # The update gate with a state checked today.
        available = self.make_root(drive_q / "available" / "Local", "Q:\\available\\Local", state="available")
        self.compare("update available", available, ["profiles"])
        blocked = self.make_root(drive_q / "blocked" / "Local", "Q:\\blocked\\Local", state="blocked")
        self.compare("update required", blocked, ["scan", "--hours", HOURS])

        # A first run: no update state, so the gate checks (the development
        # host never resolves), records the failure and makes the identity,
        # which Windows also keeps in the registry.
        first_linux, first_windows = self.twin_roots(drive_q, "first", state=None)
        linux_run = self.run_linux(first_linux, ["profiles"])
        windows_run = self.run_windows(first_windows, ["profiles"])
        expected = (linux_run[0], self.crlf(self.as_twin(linux_run[1], first_linux, first_windows, False)),
                    self.crlf(linux_run[2]))
        self.check("first run: profiles", windows_run, expected)
        attempt = re.compile(rb'("lastAttemptUtc": )"[^"]*"')

        def own_files(root):
            folder = root.unix / "Veskaro" / "Tabfinch"
            return (attempt.sub(rb'\1"<time>"', (folder / "update-state.json").read_bytes()),
                    (folder / "installation-id.txt").read_bytes())

        (l_state, l_id), (w_state, w_id) = own_files(first_linux), own_files(first_windows)
        self.check("first run: update state in text mode", w_state, self.crlf(l_state))
        uuid = rb"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
        registry = subprocess.run(["wine", "reg", "query", "HKCU\\Software\\Veskaro", "/s"],
                                  capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
        self.check("first run: identity file and registry",
                   (bool(re.fullmatch(uuid + rb"\n", l_id)), bool(re.fullmatch(uuid + rb"\r\n", w_id)),
                    w_id.strip() in registry),
                   (True, True, True))

        # The native host over a pipe, then what the archive holds. Each side
        # gets its own empty data folder.
        host_messages = self.host_messages()
        last_received = re.compile(rb'("last_received": )"[^"]*"')

        def hide_time(data):
            return last_received.sub(rb'\1"<time>"', data)

        for label, first in (("native-host", ["native-host"]),
                             ("chrome-extension:// origin", ["chrome-extension://abcdefghijklmnop/", "--parent-window", "1234"])):
            host_linux, host_windows = self.twin_roots(drive_q, "host")
            self.check(label + " replies", self.run_windows(host_windows, first, host_messages, exe=self.host_exe),
                       self.run_linux(host_linux, first, host_messages))
            # The archive each wrote, read by its own build; each reports its
            # own archive's path.
            _, l_out, l_err = self.run_linux(host_linux, ["logger-status"])
            w_status, w_out, w_err = self.run_windows(host_windows, ["logger-status"])
            l_out = self.as_twin(l_out, host_linux, host_windows, escaped=True)
            self.check(label + " then logger-status", (w_status, hide_time(w_out), w_err),
                       (0, self.crlf(hide_time(l_out)), self.crlf(l_err)))

        # A data folder deeper than 260 characters, on Z:.
        deep = self.work / "tief"
        for i in range(6):
            deep = deep / (f"{i} Ordner mit einem recht langen Namen " + NON_ASCII + " " + "x" * 10)
        long_root = self.make_root(deep / "Local", windows_path(str(deep / "Local")))
        history = long_root.windows + "\\Google\\Chrome\\User Data\\Default\\History"
        assert len(history) > 260, len(history)
        self.compare("profiles (long path)", long_root, ["profiles"])
        self.compare("scan --format json (long path)", long_root, ["scan", "--hours", HOURS, "--format", "json"])
        long_out = deep / "Ausgabe.csv"
        long_out_windows = deep / "Ausgabe-windows.csv"
        self.compare("scan --format csv --output (long path)", long_root,
                     ["scan", "--hours", HOURS, "--format", "csv", "--output",
                      lambda side: str(long_out) if side == "linux" else windows_path(str(long_out_windows))],
                     output=(str(long_out), str(long_out_windows)))

        # The LOCALAPPDATA Wine gives its user, found through the system.
        shutil.copytree(self.fixture, system_unix, dirs_exist_ok=True)
        self.write_state(system_unix, "current")
        system_root = DataRoot(system_unix, None)
        self.compare("profiles (the system's LOCALAPPDATA)", system_root, ["profiles"])
        self.compare("scan --format json (the system's LOCALAPPDATA)", system_root, ["scan", "--hours", HOURS, "--format", "json"])
        for leftover in ("Google", "Veskaro"):
            shutil.rmtree(system_unix / leftover, ignore_errors=True)

        # Other browsers' folders below LOCALAPPDATA and APPDATA of ours,
        # non-ASCII all the way down; Opera's root is its one profile.
        user = drive_q / ("Browser " + NON_ASCII) / "AppData"
        every = self.make_root(user / "Local", "Q:\\Browser " + NON_ASCII + "\\AppData\\Local")
        every.roaming, every.roaming_windows = user / "Roaming", "Q:\\Browser " + NON_ASCII + "\\AppData\\Roaming"
        self.lay_other_browsers(every.unix, every.roaming, opera_root_is_profile=True)
        # Equal output proves little if neither build found the profiles:
        # the keys listed, and the profiles of what a filter picked, are
        # checked too.
        listed = self.compare("profiles (every browser)", every, ["profiles"])[1]
        self.check("profiles (every browser): the keys", self.keys_listed(listed),
                   ["Default", profile, "Edge:Default", "Edge:" + profile, "Brave:Default", "Brave:" + profile,
                    "Opera", "Opera GX:Default", "Opera GX:" + profile])
        self.compare("scan (table, every browser)", every, ["scan", "--hours", HOURS])
        self.compare("scan --format json (every browser)", every, ["scan", "--hours", HOURS, "--format", "json"])
        self.compare("scan --format csv (every browser)", every, ["scan", "--hours", HOURS, "--format", "csv"],
                     stdout="raw")
        self.compare("scan --profile Edge:Default", every, ["scan", "--hours", HOURS, "--profile", "Edge:Default"])
        picked = self.compare("scan --profile Opera --profile \"Opera GX:Default\"", every,
                              ["scan", "--hours", HOURS, "--profile", "Opera", "--profile", "Opera GX:Default",
                               "--format", "json"])[1]
        picked = {row["profile"] for row in json.loads(picked)}
        self.check("scan --profile Opera --profile \"Opera GX:Default\": only those",
                   (bool(picked), picked <= {"Opera", "Opera GX:Default"}), (True, True))
        picked = self.compare("scan --profile Brave:(non-ASCII) --format csv", every,
                              ["scan", "--hours", HOURS, "--profile", "Brave:" + profile, "--format", "csv"],
                              stdout="raw")[1]
        picked = [row[3] for row in csv.reader(io.StringIO(picked.decode("utf-8"), newline=""), delimiter=";")]
        self.check("scan --profile Brave:(non-ASCII) --format csv: only that", (len(picked) > 1, set(picked[1:])),
                   (True, {"Brave:" + profile}))

        # The folders Wine gives its user, the roaming one with Opera's Local
        # State and Default.
        shutil.copytree(self.fixture, system_unix, dirs_exist_ok=True)
        self.write_state(system_unix, "current")
        self.lay_other_browsers(system_unix, system_roaming, opera_root_is_profile=False)
        system_every = DataRoot(system_unix, None, system_roaming, None)
        listed = self.compare("profiles (every browser, the system's folders)", system_every, ["profiles"])[1]
        self.check("profiles (every browser, the system's folders): the keys", self.keys_listed(listed),
                   ["Default", "Profile 1", "Edge:Default", "Edge:Profile 1", "Brave:Default", "Brave:Profile 1",
                    "Opera:Default", "Opera GX:Default", "Opera GX:Profile 1"])
        self.compare("scan --format json (every browser, the system's folders)", system_every,
                     ["scan", "--hours", HOURS, "--format", "json"])
        picked = self.compare("scan --profile Opera:Default --format json (the system's APPDATA)", system_every,
                              ["scan", "--hours", HOURS, "--profile", "Opera:Default", "--format", "json"])[1]
        picked = {row["profile"] for row in json.loads(picked)}
        self.check("scan --profile Opera:Default (the system's APPDATA): only that", picked, {"Opera:Default"})
        self.apply_into_edge(system_every, drive_q)
        for leftover in wine_user_leftovers:
            shutil.rmtree(leftover, ignore_errors=True)

        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1

    def apply_into_edge(self, root: DataRoot, drive_q: Path):
        """apply restores the pages of an Edge profile (in the Wine user's own
        folder) into the running Edge: a stand-in msedge.exe at Edge's install
        path shows a window of the browsers' class and, started by the
        restore, records its arguments; they are Edge's executable, "--" and
        the addresses the Linux build's scan of that profile finds."""
        name = "apply --profile Edge:Default"
        target_windows = r"C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe"
        target = Path(os.environ["WINEPREFIX"]) / "drive_c" / "Program Files (x86)" / "Microsoft" / "Edge" / "Application"
        target.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.stand_in_browser, target / "msedge.exe")
        records = drive_q / "records-edge"
        shutil.rmtree(records, ignore_errors=True)
        records.mkdir()
        expected = [row["url"] for row in json.loads(self.run_linux(
            root, ["scan", "--hours", HOURS, "--profile", "Edge:Default", "--format", "json"])[1])]
        self.check(name + ": the profile has pages", len(expected) > 1, True)
        env = dict(os.environ, TZ=ZONE, LC_ALL="C.UTF-8")
        window = subprocess.Popen(["wine", target_windows, "--title", "Edge window"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            command = ["wine", self.launcher, "-TZ", "TABFINCH_RECORD_DIR=Q:\\records-edge", "--", self.exe,
                       "apply", "--hours", HOURS, "--profile", "Edge:Default", "--yes"]
            # The stand-in's window takes a moment to appear: until then the
            # restore finds no Edge window and touches nothing.
            deadline = time.monotonic() + 60
            while True:
                done = subprocess.run(command, capture_output=True, env=env, timeout=300)
                if (done.returncode == 0 or b"No visible Edge window" not in done.stderr
                        or time.monotonic() > deadline):
                    break
                time.sleep(0.5)
            if done.returncode != 0:
                print("     " + done.stderr.decode("utf-8", "replace"))
            self.check(name + ": status and message", (done.returncode, done.stdout),
                       (0, f"Opened {len(expected)} tabs; current tabs were not duplicated.\r\n".encode()))
            handed = []
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                handed = sorted(records.glob("args-*.txt"))
                if handed and sum(len(self.recorded(f)[0]) - 2 for f in handed) >= len(expected):
                    break
                time.sleep(0.2)
            batches = [self.recorded(f) for f in handed]
            batches.sort(key=lambda b: expected.index(b[0][2]) if len(b[0]) > 2 and b[0][2] in expected else -1)
            self.check(name + ": Edge's executable and \"--\" each time",
                       {(b[0][0], b[0][1]) for b in batches}, {(target_windows, "--")})
            self.check(name + ": the C runtime and CommandLineToArgvW agree",
                       all(runtime == parsed for runtime, parsed in batches), True)
            self.check(name + ": the profile's addresses in order", [u for b in batches for u in b[0][2:]], expected)
        finally:
            window.kill()
            window.wait(timeout=30)
            subprocess.run(["wine", "taskkill", "/f", "/im", "msedge.exe"], env=env, capture_output=True, timeout=60)
            shutil.rmtree(target.parent, ignore_errors=True)

    @staticmethod
    def recorded(file: Path):
        """The arguments a stand-in recorded: as its C runtime and as
        CommandLineToArgvW parsed them."""
        runtime, _, parsed = file.read_bytes().partition(b"--\n")
        split = lambda part: [a.decode("utf-8") for a in part.split(b"\0")[:-1]]
        return split(runtime), split(parsed)

    @staticmethod
    def keys_listed(profiles_output: bytes):
        return [line.split("\t")[0] for line in profiles_output.decode("utf-8").splitlines()]

    @staticmethod
    def host_messages() -> bytes:
        def frame(message) -> bytes:
            body = message if isinstance(message, bytes) else json.dumps(message, ensure_ascii=False).encode("utf-8")
            return struct.pack("<I", len(body)) + body

        snapshot = {"profileId": "p " + NON_ASCII, "eventId": "e1",
                    "tabs": [{"url": "https://example.org/" + NON_ASCII, "title": "Grüße " + NON_ASCII},
                             {"url": "chrome://newtab/"}]}
        second = dict(snapshot, eventId="e2")
        return (frame(snapshot) + frame({"profileId": "p", "tabs": []}) + frame(b"[]") + frame(b"{\"broken")
                + frame(second))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--linux", "--exe", "--launcher", "--fixture", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--host-exe")
    parser.add_argument("--stand-in-browser", required=True)
    return Comparison(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
