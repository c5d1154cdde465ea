#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the version information and the application manifest back from the
built Windows modules, as Explorer and installers read them, and says every
way in which one differs from what it should carry.

    check_resources.py VERSION MODULE:DESCRIPTION:KIND ...

KIND is "dll" or "program"; a program must also carry its manifest.
Needs Debian's python3-pefile.
"""

from __future__ import annotations

import os
import sys
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    sys.exit("check_resources.py needs pefile: install Debian's python3-pefile "
             "(scripts/install-deps --windows)")

VFT_APP, VFT_DLL = 1, 2
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


def version_strings(pe: pefile.PE) -> tuple[dict[str, str], list[str]]:
    """The string table and the translations of VERSIONINFO."""
    strings: dict[str, str] = {}
    translations: list[str] = []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if entry.Key == b"StringFileInfo":
                for table in entry.StringTable:
                    for key, value in table.entries.items():
                        strings[key.decode()] = value.decode()
                    strings["(block)"] = table.LangID.decode().upper()
            elif entry.Key == b"VarFileInfo":
                for var in entry.Var:
                    translations += var.entry.values()
    return strings, translations


def fixed_version_problems(pe: pefile.PE, version: str, kind: str) -> list[str]:
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return ["no VERSIONINFO resource"]
    major, minor, patch = (int(part) for part in version.split("."))
    expected = ((major << 16) | minor, patch << 16)
    problems = []
    for name in ("FileVersion", "ProductVersion"):
        found = (getattr(fixed[0], name + "MS"), getattr(fixed[0], name + "LS"))
        if found != expected:
            problems.append(f"{name} numbers {found[0] >> 16}.{found[0] & 0xFFFF}."
                            f"{found[1] >> 16}.{found[1] & 0xFFFF}, not {version}.0")
    file_type = VFT_DLL if kind == "dll" else VFT_APP
    if fixed[0].FileType != file_type:
        problems.append(f"FILETYPE {fixed[0].FileType}, not {file_type}")
    return problems


def string_problems(pe: pefile.PE, path: str, version: str, description: str) -> list[str]:
    strings, translations = version_strings(pe)
    expected = {
        "ProductName": "tavex-msr",
        "ProductVersion": version,
        "FileVersion": version,
        "FileDescription": description,
        "OriginalFilename": os.path.basename(path),
        "CompanyName": "The tavex-msr developers",
        "(block)": "040904B0",
    }
    problems = [f"{key} is {strings.get(key)!r}, not {value!r}"
                for key, value in expected.items() if strings.get(key) != value]
    if not strings.get("LegalCopyright", "").startswith("Copyright "):
        problems.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
    if translations != ["0x0409 0x04b0"]:
        problems.append(f"the translations are {translations}, not U.S. English in Unicode")
    return problems


def manifests(pe: pefile.PE) -> dict[int, bytes]:
    """The RT_MANIFEST resources by their identifier."""
    found: dict[int, bytes] = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[name.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def manifest_problems(pe: pefile.PE) -> list[str]:
    found = manifests(pe)
    if list(found) != [1]:
        return [f"manifests {sorted(found)}, not one for the process (1)"]
    try:
        root = ElementTree.fromstring(found[1])
    except ElementTree.ParseError as error:
        return [f"the manifest is not well-formed XML: {error}"]
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                      f"{ASM_V3}requestedExecutionLevel")
    systems = [element.get("Id") for element in root.iter(f"{COMPATIBILITY}supportedOS")]
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    long_paths = settings.find(f"{SETTINGS_2016}longPathAware") if settings is not None else None
    code_page = settings.find(f"{SETTINGS_2019}activeCodePage") if settings is not None else None
    checks = [
        (level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false",
         "it does not run as the invoking user (asInvoker, no uiAccess)"),
        (WINDOWS_10_AND_11 in systems, f"Windows 10/11 is not among its systems: {systems}"),
        (long_paths is not None and long_paths.text == "true", "it is not long-path aware"),
        (code_page is not None and code_page.text == "UTF-8", "its code page is not UTF-8"),
    ]
    return [f"manifest: {words}" for passed, words in checks if not passed]


def module_problems(path: str, version: str, description: str, kind: str) -> list[str]:
    # The resources alone: the whole of a program's tables takes seconds to parse.
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    problems = fixed_version_problems(pe, version, kind) + string_problems(pe, path, version, description)
    if kind == "program":
        problems += manifest_problems(pe)
    elif manifests(pe):
        problems.append("a DLL with a manifest of its own")
    return problems


def main() -> int:
    version = sys.argv[1]
    failed = False
    for argument in sys.argv[2:]:
        path, description, kind = argument.rsplit(":", 2)
        problems = module_problems(path, version, description, kind)
        failed = failed or bool(problems)
        print(f"{os.path.basename(path)}: " + ("; ".join(problems) if problems else "as it should be"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
