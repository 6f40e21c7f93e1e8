#!/usr/bin/env python3
"""Checks the Windows folder that a user runs (build/windows/Tabfinch):

- every file a user needs is there, laid out as Qt's deployment tool would;
- tabfinch.exe has the windows subsystem (no console window behind the
  window) and tabfinch.com the console subsystem (the commands print to the
  console that started them and return their status to it);
- every program and DLL imports only Windows' own DLLs and the Qt DLLs that
  lie beside the program (the C and C++ runtimes are linked in).

  check-windows-layout.py FOLDER
Prints what it found; exits 1 on the first fault.
"""
import struct
import subprocess
import sys
from pathlib import Path

REQUIRED = [
    "tabfinch.exe", "tabfinch.com", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
    "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "imageformats/qico.dll",
    "translations/qtbase_de.qm", "assets/tabfinch.ico", "assets/tabfinch-64.png",
    "website/index.html", "extension/manifest.json", "extension/native-host/com.veskaro.tabfinch.json",
]
SUBSYSTEM = {"tabfinch.exe": 2, "tabfinch.com": 3}  # IMAGE_SUBSYSTEM_WINDOWS_GUI / _CUI
# Windows' own DLLs (and the API sets that stand for them).
SYSTEM = {
    "advapi32.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll", "d3d11.dll", "d3d9.dll", "dwmapi.dll",
    "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "mpr.dll",
    "netapi32.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll",
    "wtsapi32.dll", "authz.dll", "comctl32.dll", "shcore.dll", "d2d1.dll", "uiautomationcore.dll",
}


def subsystem(path: Path) -> int:
    data = path.read_bytes()[:4096]
    if data[:2] != b"MZ":
        raise SystemExit(f"{path}: not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: no PE header")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic != 0x20B:
        raise SystemExit(f"{path}: not a 64-bit image (optional header magic {magic:#x})")
    return struct.unpack_from("<H", data, optional + 68)[0]


def imports(path: Path) -> list[str]:
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)], capture_output=True,
                          text=True, check=True).stdout
    return sorted({line.split()[-1].lower() for line in dump.splitlines() if "DLL Name:" in line})


def main() -> int:
    folder = Path(sys.argv[1])
    missing = [name for name in REQUIRED if not (folder / name).is_file()]
    if missing:
        print("missing: " + ", ".join(missing), file=sys.stderr)
        return 1
    for name, expected in SUBSYSTEM.items():
        found = subsystem(folder / name)
        print(f"{name}: subsystem {found} ({'windows' if found == 2 else 'console' if found == 3 else '?'})")
        if found != expected:
            print(f"{name}: subsystem {found}, expected {expected}", file=sys.stderr)
            return 1
    beside = {p.name.lower() for p in folder.glob("*.dll")}
    for binary in sorted([*folder.rglob("*.dll"), *folder.glob("*.exe"), *folder.glob("*.com")]):
        names = imports(binary)
        foreign = [n for n in names if n not in SYSTEM and n not in beside and not n.startswith("api-ms-win-")]
        print(f"{binary.relative_to(folder)}: {' '.join(names)}")
        if foreign:
            print(f"{binary.relative_to(folder)} imports DLLs that are neither Windows' nor shipped: "
                  + " ".join(foreign), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
