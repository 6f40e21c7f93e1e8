#!/usr/bin/env python3
"""The Windows installer and the installed program under Wine, as a user
would meet them: install over an older version silently (/S), check what was
installed (files, the uninstall entry, the native host's registration and
manifest, the Start-menu entry), that the user's PATH keeps every entry and
its type at any length, that an uninstaller of another program in the chosen
folder is never run or replaced, run the commands from cmd
on the real-browser profile in the Wine user's own AppData\\Local, start the
window (its title, size, icon; a second start ends at once with status 0;
closing it ends the process with status 0), and uninstall, after which only
the user's data may be left; then install again and uninstall through the
uninstaller's pages after the user wrote the folder's PATH entry another way
(it says that it found none, and the PATH stays as the user wrote it). The
closing line is "N passed, N failed".

  installer_test.py --setup EXE --older EXE --version V --probe EXE --recorder EXE
                    --linux BIN --fixture DIR --template JSON --work DIR [--screenshots DIR]
--recorder: a program that records its start (tests/windows/record_args.cpp),
put in a folder as another program's uninstaller.
Wine's variables (WINEPREFIX, DISPLAY and the rest) come from the caller.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tabfinch"
HOST_NAME = "com.veskaro.tabfinch"
HOST_KEY = r"HKCU\Software\Google\Chrome\NativeMessagingHosts" + "\\" + HOST_NAME
# Each browser's own key, beside Chrome's (which Vivaldi reads).
BROWSER_HOST_KEYS = [
    "HKCU\\Software\\" + place + "\\NativeMessagingHosts\\" + HOST_NAME
    for place in ("Microsoft\\Edge", "BraveSoftware\\Brave-Browser", "Opera Software",
                  "Chromium", "Yandex\\YandexBrowser")
]
ENVIRONMENT_KEY = r"HKCU\Environment"
SHIPPED = ["tabfinch.exe", "tabfinch.com", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
           "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "imageformats/qico.dll",
           "translations/qtbase_de.qm", "assets/tabfinch.ico", "assets/tabfinch-64.png",
           "website/index.html", "extension/manifest.json", "uninstall.exe"]


class InstallerTest:
    def __init__(self, args):
        self.args = args
        self.passed = 0
        self.failed = 0
        user = os.environ["USER_NAME"]
        prefix = Path(os.environ["WINEPREFIX"])
        self.local_unix = prefix / "drive_c" / "users" / user / "AppData" / "Local"
        self.local = "C:\\users\\" + user + "\\AppData\\Local"
        self.install_unix = self.local_unix / "Programs" / "Tabfinch"
        self.install = self.local + "\\Programs\\Tabfinch"
        self.start_menu = (prefix / "drive_c" / "users" / user / "AppData" / "Roaming" / "Microsoft" / "Windows"
                           / "Start Menu" / "Programs" / "Tabfinch.lnk")
        self.probe = self.windows_path(Path(args.probe).resolve())
        self.work = Path(args.work).resolve()

    @staticmethod
    def windows_path(path: Path) -> str:
        return "Z:" + str(path).replace("/", "\\")

    def check(self, name, actual, expected):
        if actual == expected:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed += 1
            print(f"FAIL {name}\n  expected: {expected!r}\n  actual:   {actual!r}")

    # Running things -------------------------------------------------------

    @staticmethod
    def environment(window=False):
        # The C runtime would read a Unix TZ as a Windows zone text.
        env = {k: v for k, v in os.environ.items() if k != "TZ"}
        if window:
            # Qt 6.4's pen and touch path calls user32 functions that Wine 8
            # lacks; for runs under Wine only.
            env["QT_QPA_PLATFORM"] = "windows:nowmpointer"
        return env

    def wine(self, *args, stdin=b"", timeout=120, window=False):
        done = subprocess.run(["wine", *args], input=stdin, capture_output=True, env=self.environment(window),
                              timeout=timeout)
        return done.returncode, done.stdout, done.stderr

    def cmd(self, line, timeout=120, window=False):
        """A line typed in cmd, started in C:\\ so the program is found through PATH."""
        return self.wine("cmd", "/v:on", "/c", "cd /d C:\\ && " + line, timeout=timeout, window=window)

    def reg_entry(self, key, name=None):
        """(type, data) of a registry value as reg shows it, or None."""
        args = ["reg", "query", key] + (["/ve"] if name is None else ["/v", name])
        status, out, _ = self.wine(*args)
        if status != 0:
            return None
        for line in out.decode("utf-8", "replace").splitlines():
            parts = re.split(r"\s{4,}", line.strip(), maxsplit=2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                if (name is None and parts[0] in ("(Default)", "")) or parts[0] == name:
                    return parts[1], parts[2] if len(parts) > 2 else ""
        return None

    def reg_value(self, key, name=None):
        entry = self.reg_entry(key, name)
        return entry[1] if entry else None

    def user_path_entry(self):
        """(type, data) of the user's PATH, exactly: reg query prints in the
        console's code page, which loses characters; reg export writes
        UTF-16."""
        exported = self.work / "environment.reg"
        exported.unlink(missing_ok=True)
        status, _, err = self.wine("reg", "export", ENVIRONMENT_KEY, self.windows_path(exported), "/y")
        if status != 0:
            raise RuntimeError(f"reg export failed: {err!r}")
        text = exported.read_bytes().decode("utf-16").replace("\\\r\n  ", "")
        for line in text.splitlines():
            if line.lower().startswith('"path"='):
                data = line[len('"path"='):]
                if data.startswith('"'):
                    return "REG_SZ", data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
                if data.startswith("hex(2):"):
                    raw = bytes(int(b, 16) for b in data[len("hex(2):"):].split(",") if b)
                    return "REG_EXPAND_SZ", raw.decode("utf-16-le").rstrip("\0")
                if data.startswith("dword:"):
                    return "REG_DWORD", hex(int(data[len("dword:"):], 16))
                return "other", data
        return None

    def set_user_path(self, value, kind="REG_EXPAND_SZ"):
        status, _, err = self.wine("reg", "add", ENVIRONMENT_KEY, "/v", "Path", "/t", kind, "/d", value, "/f")
        if status != 0 or self.user_path_entry() != (kind, value if kind != "REG_DWORD" else hex(int(value))):
            raise RuntimeError(f"could not set the user's PATH for the test: {err!r}")

    def run_linux(self, args):
        env = dict(os.environ, LOCALAPPDATA=str(self.local_unix), HOME=str(self.work / "home"), TZ="UTC")
        done = subprocess.run([self.args.linux, *args], capture_output=True, env=env, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def run_installer(self, setup, folder=None, env=None):
        # /D= comes last and unquoted, as NSIS wants it.
        args = [self.windows_path(Path(setup).resolve()), "/S"] + ([f"/D={folder}"] if folder else [])
        done = subprocess.run(["wine", *args], capture_output=True, env=dict(self.environment(), **(env or {})),
                              timeout=300)
        return done.returncode

    def uninstall(self, *options):
        # The uninstaller copies itself away and returns at once; it is done
        # when it has deleted itself.
        status, _, _ = self.wine(self.install + "\\uninstall.exe", "/S", *options)
        deadline = time.monotonic() + 120
        while (self.install_unix / "uninstall.exe").exists() and time.monotonic() < deadline:
            time.sleep(0.5)
        time.sleep(1)
        return status

    def screenshot(self, name, geometry):
        if not self.args.screenshots:
            return
        folder = Path(self.args.screenshots)
        folder.mkdir(parents=True, exist_ok=True)
        left, top, width, height = geometry
        subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                        str(folder / name)], check=True, timeout=60)
        print(f"     screenshot {folder / name}")

    # The steps --------------------------------------------------------------

    def prepare(self):
        for leftover in ("Programs/Tabfinch", "Tabfinch", "Veskaro", "Google"):
            shutil.rmtree(self.local_unix / leftover, ignore_errors=True)
        self.start_menu.unlink(missing_ok=True)
        for key in (UNINSTALL_KEY, HOST_KEY, *BROWSER_HOST_KEYS):
            self.wine("reg", "delete", key, "/f")
        shutil.rmtree(self.work, ignore_errors=True)
        (self.work / "home").mkdir(parents=True)
        shutil.copytree(self.args.fixture, self.local_unix, dirs_exist_ok=True)
        shutil.rmtree(self.local_unix / "Programs" / "Other", ignore_errors=True)
        self.earlier_path = self.user_path(1023)
        self.set_user_path(self.earlier_path)

    @staticmethod
    def user_path(length):
        """A PATH of the user's own of exactly `length` characters: entries
        with variables that must stay unexpanded, a non-ASCII one, then tool
        folders up to the length. (No empty entry: Wine's cmd stops its
        search at one.)"""
        entries = ["%USERPROFILE%\\bin", "C:\\Program Files\\Git\\cmd", "C:\\Werkzeuge\\Jörg-ü-工具",
                   "%LOCALAPPDATA%\\Microsoft\\WindowsApps"]
        n = 0
        while len(";".join(entries)) < length - 40:
            entries.append(f"C:\\Tools\\tool-{n:04d}")
            n += 1
        value = ";".join(entries)
        value += ";C:\\Pad" + "x" * (length - len(value) - 7)
        assert len(value) == length
        return value

    def check_path(self, name, earlier):
        """The user's PATH is the earlier one, in order and unexpanded, with
        the program's folder added once at its end."""
        self.check(name, self.user_path_entry(), ("REG_EXPAND_SZ", earlier + ";" + self.install))

    def install_over_older(self):
        self.check("older version installs silently", self.run_installer(self.args.older), 0)
        self.check("older version listed", self.reg_value(UNINSTALL_KEY, "DisplayVersion"), "0.0.1")
        self.check_path("older version: the user's PATH of 1,023 characters kept", self.earlier_path)
        # A shipped file changed since, and the user's own data beside it.
        (self.install_unix / "website" / "index.html").write_text("changed")
        previews = self.local_unix / "Tabfinch" / "previews"
        previews.mkdir(parents=True, exist_ok=True)
        (previews / "kept.png").write_bytes(b"the user's preview")

        self.check("installs silently over it", self.run_installer(self.args.setup), 0)
        self.check("installed files", [f for f in SHIPPED if not (self.install_unix / f).is_file()], [])
        shipped_page = Path(self.args.fixture).parents[2] / "website" / "index.html"
        self.check("files replaced in place",
                   (self.install_unix / "website" / "index.html").read_bytes() == shipped_page.read_bytes(), True)
        self.check("user data kept over the update", (previews / "kept.png").read_bytes(), b"the user's preview")

    def user_paths(self):
        """Installing again (over the same version, through its own
        uninstaller) with PATHs around the 1,024 characters of NSIS's strings
        and well beyond them."""
        # A value that is no text is left as it is; the install goes on.
        self.set_user_path("5", "REG_DWORD")
        self.check("installs with a PATH that is no text", self.run_installer(self.args.setup), 0)
        self.check("a PATH that is no text left alone", self.user_path_entry(), ("REG_DWORD", "0x5"))
        for length in (1023, 1024, 4000):
            self.earlier_path = self.user_path(length)
            self.set_user_path(self.earlier_path)
            self.check(f"installs with a PATH of {length} characters", self.run_installer(self.args.setup), 0)
            self.check_path(f"every entry of a PATH of {length} characters kept, the folder added once",
                            self.earlier_path)
        # Already there, as the user wrote it: the older copy's uninstaller
        # takes it out of the long value, and it is added once.
        self.set_user_path(self.earlier_path + ";" + self.install.upper() + "\\")
        self.check("installs with the folder already on a long PATH", self.run_installer(self.args.setup), 0)
        self.check_path("the folder on the long PATH once", self.earlier_path)
        # Wine cuts the environment it builds from the registry at about
        # 1,024 characters, so the commands from cmd (and the uninstall) run
        # with a shorter PATH of the user's.
        self.earlier_path = self.user_path(300)
        self.set_user_path(self.earlier_path)
        self.check("installs with a PATH of 300 characters", self.run_installer(self.args.setup), 0)
        self.check_path("every entry of a PATH of 300 characters kept", self.earlier_path)

    def foreign_uninstaller(self):
        """A folder holding another program's uninstall.exe: the installer
        refuses it without running or replacing that program."""
        other_unix = self.local_unix / "Programs" / "Other"
        other_unix.mkdir(parents=True)
        foreign = other_unix / "uninstall.exe"
        shutil.copyfile(self.args.recorder, foreign)
        records = self.work / "records"
        records.mkdir()
        before = self.reg_value(UNINSTALL_KEY, "InstallLocation")
        status = self.run_installer(self.args.setup, self.local + "\\Programs\\Other",
                                    env={"TABFINCH_RECORD_DIR": self.windows_path(records)})
        self.check("refuses a folder with another program's uninstaller",
                   (status != 0, sorted(p.name for p in other_unix.iterdir())), (True, ["uninstall.exe"]))
        self.check("another program's uninstaller not run", sorted(p.name for p in records.iterdir()), [])
        self.check("another program's uninstaller kept", foreign.read_bytes(), Path(self.args.recorder).read_bytes())
        self.check("the installed-programs entry still names the installed folder",
                   self.reg_value(UNINSTALL_KEY, "InstallLocation"), before)
        shutil.rmtree(other_unix)

    def installed_state(self):
        values = {name: self.reg_value(UNINSTALL_KEY, name)
                  for name in ("DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "UninstallString",
                               "QuietUninstallString", "DisplayIcon")}
        self.check("installed-programs entry", values, {
            "DisplayName": "Tabfinch", "DisplayVersion": self.args.version, "Publisher": "Veskaro",
            "InstallLocation": self.install, "UninstallString": f'"{self.install}\\uninstall.exe"',
            "QuietUninstallString": f'"{self.install}\\uninstall.exe" /S', "DisplayIcon": self.install + "\\tabfinch.exe,0"})
        _, listing, _ = self.wine("reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall")
        self.check("one installed-programs entry", listing.decode("utf-8", "replace").count("Tabfinch"), 1)
        self.check("Start-menu entry", self.start_menu.is_file(), True)

        manifest_path = self.install + "\\" + HOST_NAME + ".json"
        self.check("native host key", self.reg_value(HOST_KEY), manifest_path)
        for key in BROWSER_HOST_KEYS:
            self.check("native host key " + key, self.reg_value(key), manifest_path)
        raw = (self.install_unix / (HOST_NAME + ".json")).read_bytes()
        template = json.loads(Path(self.args.template).read_text())
        try:
            manifest = json.loads(raw.decode("utf-8"))
        except ValueError as error:
            manifest = {"unreadable": str(error)}
        self.check("native host manifest", manifest,
                   dict(template, path=self.install + "\\tabfinch.exe"))
        self.check("manifest is UTF-8 without a byte order mark", raw[:1], b"{")
        path_value = (self.user_path_entry() or ("", ""))[1]
        self.check("folder on the user's PATH", self.install in path_value.split(";"), True)

    def commands(self):
        # The shell tries the extensions in PATHEXT order, so "tabfinch" typed
        # in the folder's PATH entry runs the console program.
        _, out, _ = self.cmd("echo !PATHEXT!")
        order = out.decode().strip().upper().split(";")
        self.check("cmd tries .COM before .EXE",
                   ".COM" in order and ".EXE" in order and order.index(".COM") < order.index(".EXE"), True)

        linux_status, linux_out, _ = self.run_linux(["profiles"])
        status, out, err = self.cmd("tabfinch profiles")
        # The same lines, with the folder as Windows names it.
        expected = b"".join(
            line.replace(str(self.local_unix).encode(), self.local.encode()).replace(b"/", b"\\")
            for line in linux_out.splitlines(keepends=True))
        self.check("profiles from cmd", (status, out.replace(b"\r\n", b"\n"), err), (linux_status, expected, b""))

        _, linux_json, _ = self.run_linux(["scan", "--hours", "87600", "--format", "json"])
        status, out, _ = self.cmd("tabfinch scan --hours 87600 --format json")
        count = len(json.loads(out)) if status == 0 else None
        self.linux_count = len(json.loads(linux_json))
        self.check("scan from cmd: the same count as the Linux build", (status, count), (0, self.linux_count))

        # The exit status reaches cmd's ERRORLEVEL and the caller.
        linux_status, _, _ = self.run_linux(["scan", "--hours", "0"])
        status, out, _ = self.cmd("tabfinch scan --hours 0 & echo errorlevel=!ERRORLEVEL!")
        shown = re.search(rb"errorlevel=(\d+)", out)
        self.check("exit status in ERRORLEVEL", int(shown.group(1)) if shown else None, linux_status)
        status, _, _ = self.cmd("tabfinch scan --hours 0")
        self.check("exit status to the caller", status, linux_status)

        # Chrome starts the windowed program named in the manifest, with pipes.
        body = json.dumps({"profileId": "p", "eventId": "e1",
                           "tabs": [{"url": "https://example.org/", "title": "Example"}]}).encode()
        status, out, err = self.wine(self.install + "\\tabfinch.exe", "chrome-extension://mjipiblljclfmihgglpeiegfopgfdnkc/",
                                     stdin=struct.pack("<I", len(body)) + body)
        reply = None
        if len(out) >= 4 and len(out) == 4 + struct.unpack_from("<I", out)[0]:
            reply = json.loads(out[4:]).get("status")
        self.check("native host from the windowed program", (status, reply, err), (0, "ok", b""))
        self.check("the host wrote the tab archive", (self.local_unix / "Tabfinch" / "tab_archive.sqlite").is_file(), True)

    def window(self, language, from_console=False):
        """The window as a double-click opens it (the windowed program), or as
        "tabfinch" typed in cmd does (the console program hands it over)."""
        settings = self.local_unix / "Tabfinch" / "settings.json"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(json.dumps({"hours": 87600, "language": language, "profile": "*",
                                        "tile_size": "medium"}, indent=2))
        if from_console:
            started = time.monotonic()
            # Not through pipes: the window would hold their Unix ends open.
            with open(self.work / "console.log", "wb") as log:
                status = subprocess.run(["wine", "cmd", "/c", "cd /d C:\\ && tabfinch"], stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=log, env=self.environment(window=True),
                                        timeout=60).returncode
            self.check(f"tabfinch typed in cmd returns at once ({language})",
                       (status, time.monotonic() - started < 30), (0, True))
            first = None
        else:
            # Its output to a file: a pipe nobody reads could fill and stall it.
            log = open(self.work / f"window-{language}.log", "wb")
            first = subprocess.Popen(["wine", self.install + "\\tabfinch.exe"], stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log, env=self.environment(window=True))
            log.close()
        try:
            title = f"Tabfinch {self.args.version}"
            status, out, _ = self.wine(self.probe, "find", title, "90")
            fields = out.decode("utf-8", "replace").strip().removeprefix("window ").split("|")
            self.check(f"window opens ({language})", (status, fields[0] if fields else None), (0, title))
            if status != 0:
                return
            _, window_class, _, frame, client, _ = fields
            print(f"     {window_class} window, frame {frame}")
            # The icon is not checked here: Wine answers neither WM_GETICON nor
            # the class icon of another process's window.
            self.check(f"window size ({language})", client, "1120x760")
            if self.args.screenshots:
                # Pictures only: time for the first scan and page of tiles.
                # Wine 8 cannot read the window's contents (UI Automation
                # gives the window but none of its children), so the count
                # of the first scan is read under Wine 10
                # (scripts/windows-uia-window-tests.sh).
                time.sleep(12)
                left, top = (int(v) for v in frame.split("x")[0].split(",")[:2])
                width, height = (int(v) for v in frame.split(",")[2].split("x"))
                self.screenshot(f"windows-{language}.png", (max(left, 0), max(top, 0), width, height))

            started = time.monotonic()
            status, _, _ = self.wine(self.install + "\\tabfinch.exe", window=True, timeout=60)
            self.check(f"second start ends at once with status 0 ({language})",
                       (status, time.monotonic() - started < 30), (0, True))
            _, out, _ = self.wine(self.probe, "count", title)
            self.check(f"still one window ({language})", out.strip(), b"1")

            status, _, _ = self.wine(self.probe, "close", title, "30")
            self.check(f"window closes ({language})", status, 0)
            if first is not None:
                try:
                    ended = first.wait(timeout=90)
                except subprocess.TimeoutExpired:
                    ended = "still running 90 s after its window closed"
                self.check(f"process ends with status 0 ({language})", ended, 0)
        finally:
            if first is not None and first.poll() is None:
                first.kill()
                first.wait()

    def uninstalled(self):
        # The window handed over from cmd is no child of ours: its process
        # must be gone before its files can be removed.
        def running():
            # Wine's processes carry their Windows command line.
            found = []
            for cmdline in Path("/proc").glob("[0-9]*/cmdline"):
                try:
                    text = cmdline.read_bytes()
                except OSError:
                    continue
                if b"\\Programs\\Tabfinch\\tabfinch." in text:
                    found.append(text.split(b"\0")[0].decode("utf-8", "replace"))
            return found

        deadline = time.monotonic() + 90
        while running() and time.monotonic() < deadline:
            time.sleep(1)
        self.check("no program left running before the uninstall", running(), [])
        self.check("uninstalls silently", self.uninstall(), 0)
        left = sorted(str(p.relative_to(self.install_unix)) for p in self.install_unix.rglob("*")) \
            if self.install_unix.exists() else []
        self.check("program folder removed", (left, self.install_unix.exists()), ([], False))
        self.check("Start-menu entry removed", self.start_menu.exists(), False)
        self.check("installed-programs entry removed", self.reg_value(UNINSTALL_KEY, "DisplayName"), None)
        self.check("native host registration removed", self.reg_value(HOST_KEY), None)
        for key in BROWSER_HOST_KEYS:
            self.check("native host registration removed " + key, self.reg_value(key), None)
        self.check("only the folder taken off the user's PATH, its type kept",
                   self.user_path_entry(), ("REG_EXPAND_SZ", self.earlier_path))
        data = self.local_unix / "Tabfinch"
        self.check("user data kept", ((data / "tab_archive.sqlite").is_file(), (data / "settings.json").is_file(),
                                      (data / "previews" / "kept.png").is_file()), (True, True, True))

    def uninstalled_with_data(self):
        """Asked to, the uninstaller removes the user's data too: the data
        folder and the maker's folder with the installation's identity and
        update state; the user's PATH is as before the install."""
        identity = self.local_unix / "Veskaro" / "Tabfinch"
        self.check("the commands left the identity and the update state",
                   ((identity / "installation-id.txt").is_file(), (identity / "update-state.json").is_file()),
                   (True, True))
        self.check("installs again", self.run_installer(self.args.setup), 0)
        self.check("uninstalls silently with its data", self.uninstall("/REMOVEDATA"), 0)
        self.check("program folder removed with the data", self.install_unix.exists(), False)
        self.check("data folder removed", (self.local_unix / "Tabfinch").exists(), False)
        self.check("identity and update state removed, the maker's folder with them",
                   (identity.exists(), (self.local_unix / "Veskaro").exists()), (False, False))
        self.check("the user's PATH as before the install", self.user_path_entry(),
                   ("REG_EXPAND_SZ", self.earlier_path))

    def path_entry_changed(self):
        """The user wrote the folder's PATH entry another way: the uninstaller
        finds no entry to take out, says so on its progress page, and
        uninstalls all the same, the PATH left as the user wrote it. Run
        through its pages, as a user clicks, since a silent run shows
        nothing."""
        self.check("installs again", self.run_installer(self.args.setup), 0)
        changed = self.earlier_path + ";%LOCALAPPDATA%\\Programs\\Tabfinch"
        self.set_user_path(changed)
        template = Path(__file__).resolve().parents[2] / "cmake" / "packaging" / "NSIS.template.in"
        wanted = [m.group(1).replace("$INSTDIR", self.install) for m in re.finditer(
            r'^LangString PathNotFound \$\{LANG_\w+\} "(.*)"$', template.read_text(encoding="utf-8"), re.M)]
        if len(wanted) != 2:
            raise RuntimeError(f"the uninstaller's texts not found in {template}")
        # It copies itself away, and that copy keeps any pipe of ours open
        # while its window is up.
        uninstaller = subprocess.Popen(["wine", self.install + "\\uninstall.exe"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.environment())
        try:
            status, out, err = self.wine(self.probe, "details", "Tabfinch", "180", timeout=240)
            uninstaller.wait(timeout=120)
        finally:
            if uninstaller.poll() is None:
                uninstaller.kill()
                uninstaller.wait()
        lines = [line[len("detail "):] for line in out.decode("utf-8", "replace").splitlines()
                 if line.startswith("detail ")]
        self.check("uninstaller's pages gone through", (status, err.decode("utf-8", "replace")), (0, ""))
        # The uninstaller's own lines about the PATH, in its language.
        said = [line for line in lines if line in wanted or line.startswith(("Your PATH", "Ihr PATH"))]
        self.check("uninstaller says that no PATH entry named the folder", said,
                   [next((text for text in wanted if text in said), wanted[0])])
        deadline = time.monotonic() + 120
        while (self.install_unix / "uninstall.exe").exists() and time.monotonic() < deadline:
            time.sleep(0.5)
        time.sleep(1)
        self.check("uninstalled all the same", self.install_unix.exists(), False)
        self.check("the PATH as the user wrote it", self.user_path_entry(), ("REG_EXPAND_SZ", changed))

    def path_made_by_the_install(self):
        """With no PATH of the user's, the install makes the value and the
        uninstall deletes it again; a value the user had empty stays, empty."""
        self.wine("reg", "delete", ENVIRONMENT_KEY, "/v", "Path", "/f")
        self.check("no PATH of the user's before the install", self.user_path_entry(), None)
        self.check("installs with no PATH of the user's", self.run_installer(self.args.setup), 0)
        self.check("the PATH made with only the folder", self.user_path_entry(), ("REG_EXPAND_SZ", self.install))
        self.check("the install noted that it made the PATH",
                   self.reg_entry(UNINSTALL_KEY, "PathCreated"), ("REG_DWORD", "0x1"))
        self.check("uninstalls silently", self.uninstall(), 0)
        self.check("the PATH the install made is gone", self.user_path_entry(), None)
        self.set_user_path("")
        self.check("installs with an empty PATH of the user's", self.run_installer(self.args.setup), 0)
        self.check("the folder on the empty PATH", self.user_path_entry(), ("REG_EXPAND_SZ", self.install))
        self.check("the install made no PATH", self.reg_entry(UNINSTALL_KEY, "PathCreated"), None)
        self.check("uninstalls silently", self.uninstall(), 0)
        self.check("the user's empty PATH kept", self.user_path_entry(), ("REG_EXPAND_SZ", ""))
        self.set_user_path(self.earlier_path)

    def run(self):
        self.prepare()
        self.install_over_older()
        self.user_paths()
        self.foreign_uninstaller()
        self.installed_state()
        self.commands()
        self.window("en")
        self.window("de", from_console=True)
        self.uninstalled()
        self.uninstalled_with_data()
        self.path_entry_changed()
        self.path_made_by_the_install()
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


def main():
    parser = argparse.ArgumentParser()
    for option in ("--setup", "--older", "--version", "--probe", "--recorder", "--linux", "--fixture", "--template",
                   "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--screenshots")
    return InstallerTest(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
