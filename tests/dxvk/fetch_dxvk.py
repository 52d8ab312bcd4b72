#!/usr/bin/env python3
"""Fetches Debian's DXVK build (dxvk-wine64 2.6, in the "trixie" suite's main
component) and unpacks it, without touching the machine's own apt setup: the
sources list, the package lists and the download cache are private files under
the given folder. The archive's address is the machine's own entry for Debian's
main archive, with the suite changed.

Usage: fetch_dxvk.py FOLDER
Prints the folder holding d3d11.dll.so and dxgi.dll.so; on failure prints one
line saying why on standard error and exits 1."""

import glob
import os
import re
import subprocess
import sys

SUITE = "trixie"
PACKAGE = "dxvk-wine64"
VERSION = "2.6"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def deb822_entries(text):
    """The stanzas of a deb822 sources file as dicts of lower-case keys."""
    entries, fields, key = [], {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if fields:
                entries.append(fields)
            fields, key = {}, None
        elif line[0] in " \t" and key:
            fields[key] += " " + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip().lower()
            fields[key] = value.strip()
    for entry in entries:
        yield {
            "types": entry.get("types", "").split(),
            "uris": entry.get("uris", "").split(),
            "suites": entry.get("suites", "").split(),
            "components": entry.get("components", "").split(),
            "signed-by": entry.get("signed-by", ""),
            "enabled": entry.get("enabled", "yes").lower() != "no",
        }


def one_line_entries(text):
    """The entries of a one-line sources.list: deb [options] uri suite components."""
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        match = re.match(r"^(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
        if not match:
            continue
        options = dict(o.split("=", 1) for o in (match.group(2) or "").split() if "=" in o)
        yield {
            "types": [match.group(1)],
            "uris": [match.group(3)],
            "suites": [match.group(4)],
            "components": match.group(5).split(),
            "signed-by": options.get("signed-by", ""),
            "enabled": True,
        }


def machine_entries(etc="/etc/apt"):
    files = [os.path.join(etc, "sources.list")] + sorted(
        glob.glob(os.path.join(etc, "sources.list.d", "*.list"))
        + glob.glob(os.path.join(etc, "sources.list.d", "*.sources")))
    for path in files:
        try:
            with open(path, encoding="utf-8") as source:
                text = source.read()
        except OSError:
            continue
        parse = deb822_entries if path.endswith(".sources") else one_line_entries
        yield from parse(text)


def main_archive(entries):
    """The address and keyring of the entry for Debian's main archive: binary
    packages, the main component, a release suite (not -updates, -security,
    -backports) and an address that is not the security archive's; one whose
    address ends in /debian first."""
    found = []
    for entry in entries:
        if not entry["enabled"] or "deb" not in entry["types"] or "main" not in entry["components"]:
            continue
        if not any(re.fullmatch(r"[a-z]+", suite) for suite in entry["suites"]):
            continue
        found += [(uri, entry["signed-by"] or KEYRING) for uri in entry["uris"]
                  if "security" not in uri]
    found.sort(key=lambda candidate: not candidate[0].rstrip("/").endswith("/debian"))
    return found[0] if found else (None, None)


def apt(folder, cwd, *arguments):
    """apt-get with the private sources list, package lists and cache."""
    options = [
        "-o", f"Dir::Etc::sourcelist={folder}/sources.list",
        "-o", "Dir::Etc::sourceparts=-",
        "-o", f"Dir::State::Lists={folder}/lists",
        "-o", f"Dir::Cache={folder}/cache",
        "-o", "APT::Get::List-Cleanup=false",
        "-q",
    ]
    return subprocess.run(["apt-get", *options, *arguments], cwd=cwd, capture_output=True,
                          text=True)


def fetch(folder):
    folder = os.path.abspath(folder)
    unpacked = os.path.join(folder, "root", "usr", "lib", "dxvk", "wine64")
    if all(os.path.isfile(os.path.join(unpacked, dll)) for dll in ("d3d11.dll.so", "dxgi.dll.so")):
        return unpacked
    uri, keyring = main_archive(machine_entries())
    if uri is None:
        raise RuntimeError("no entry for Debian's main archive in the machine's apt sources")
    for sub in ("lists/partial", "cache/archives/partial", "download"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    with open(os.path.join(folder, "sources.list"), "w", encoding="utf-8") as sources:
        sources.write(f"deb [signed-by={keyring}] {uri} {SUITE} main\n")
    result = apt(folder, folder, "update")
    if result.returncode != 0:
        raise RuntimeError(f"apt-get update of {SUITE} failed: {last_line(result)}")
    download = os.path.join(folder, "download")
    for old in glob.glob(os.path.join(download, "*.deb")):
        os.remove(old)
    result = apt(folder, download, "download", f"{PACKAGE}={VERSION}*")
    debs = glob.glob(os.path.join(download, f"{PACKAGE}_*.deb"))
    if result.returncode != 0 or len(debs) != 1:
        raise RuntimeError(f"apt-get download {PACKAGE} {VERSION} failed: {last_line(result)}")
    subprocess.run(["dpkg-deb", "-x", debs[0], os.path.join(folder, "root")], check=True)
    return unpacked


def last_line(result):
    lines = (result.stderr or result.stdout).strip().splitlines()
    return lines[-1] if lines else f"exit status {result.returncode}"


if __name__ == "__main__":
    try:
        print(fetch(sys.argv[1]))
    except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
        print(error, file=sys.stderr)
        sys.exit(1)
