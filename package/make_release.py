#!/usr/bin/env python3
"""Makes the release zip from the built DLL and tools.

The DLL and the tools are stripped, their debug information kept beside the zip
(each with a GNU debug link to it); the sample hands come from the hand-file
tool; the third-party notices from the copyright files of the installed Debian
packages that the shipped files were built from (a third-party header in their
include folders without an entry there stops the release). The zip has a fixed order,
fixed times (SOURCE_DATE_EPOCH) and fixed permissions, so the same inputs give
the same bytes.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

OBJCOPY = "x86_64-w64-mingw32-objcopy"
CXX = "x86_64-w64-mingw32-g++-posix"

# What is linked into the shipped files: a file of it, found on this machine,
# names the Debian package whose copyright file holds its licence.
LIBRARIES = [
    ("libstdc++, the C++ runtime (in every shipped program and the DLL)", "compiler", "libstdc++.a"),
    ("libgcc, the compiler's support library (in every shipped program and the DLL)", "compiler", "libgcc.a"),
    ("winpthreads, the POSIX threads of mingw-w64 (in every shipped program and the DLL)", "compiler", "libwinpthread.a"),
    ("the mingw-w64 C runtime start-up code and import libraries (in every shipped program and the DLL)", "compiler", "crt2.o"),
    ("tinygltf, glTF reader and writer (in tvh.exe)", "file", "/usr/include/tiny_gltf.h"),
    ("nlohmann/json, JSON for tinygltf (in tvh.exe)", "file", "/usr/include/nlohmann/json.hpp"),
    ("tinyobjloader, Wavefront OBJ reader (in tvh.exe)", "file", "/usr/include/tiny_obj_loader.h"),
    ("stb_image, PNG and JPEG decoder (in tvh.exe)", "file", "/usr/include/stb/stb_image.h"),
    ("stb_image_write, PNG encoder (in tvh.exe and tovarra-sim.exe)", "file", "/usr/include/stb/stb_image_write.h"),
    ("stb_image_resize, texture scaling for --max-texture (in tvh.exe)", "file", "/usr/include/stb/stb_image_resize.h"),
    ("stb_easy_font, the placement sheet's lettering (in tovarra-sim.exe)", "file", "/usr/include/stb/stb_easy_font.h"),
    ("CLI11, command-line parser (in tvh.exe)", "file", "/usr/include/CLI/CLI.hpp"),
]


def check_notices_cover(include_dirs):
    """Every third-party header the shipped programs are built with is reached
    through a link in one of their include folders (the cross compiler never
    sees /usr/include itself): each such link must have its entry above."""
    listed = [os.path.realpath(name) for _, kind, name in LIBRARIES if kind == "file"]
    missing = []
    for folder in include_dirs:
        if not os.path.isdir(folder):
            continue
        for entry in sorted(os.listdir(folder)):
            path = os.path.join(folder, entry)
            if not os.path.islink(path):
                continue
            target = os.path.realpath(path)
            if not any(file == target or file.startswith(target + os.sep) for file in listed):
                missing.append(f"{entry} (-> {target})")
    if missing:
        sys.exit("make_release: built into the shipped files but not in the notices: "
                 + ", ".join(missing))


def run(*command, **options):
    return subprocess.run(command, check=True, **options)


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


def split_debug(binary, shipped, debug):
    """Copies binary to shipped without debug information or symbols, which go
    to debug; shipped names debug (by its file name and checksum)."""
    # objcopy stamps each PE header it writes with SOURCE_DATE_EPOCH, else the
    # time of day: 0, as the linker left it, so the bytes follow the code only.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    run(OBJCOPY, "--only-keep-debug", binary, debug, env=env)
    run(OBJCOPY, "--strip-all", "--add-gnu-debuglink=" + debug, binary, shipped, env=env)


def notices(version):
    parts = [
        f"TovarraVRHands {version}: third-party notices\n\n"
        "The DLL and the programs of this release contain code of the libraries below.\n"
        "Each entry gives the library, the Debian package it was built from and that\n"
        "package's copyright file; the licence texts those files refer to follow at the\n"
        "end.\n"
    ]
    seen = {}
    licences = []
    for what, kind, name in LIBRARIES:
        path = output(CXX, "-print-file-name=" + name) if kind == "compiler" else name
        if not os.path.isabs(path) or not os.path.exists(path):
            sys.exit(f"make_release: {name} not found on this machine")
        package = output("dpkg-query", "-S", os.path.realpath(path)).split(":")[0]
        package_version = output("dpkg-query", "-W", "-f=${Version}", package)
        with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as f:
            text = f.read()
        digest = hashlib.sha256(text.encode()).hexdigest()
        parts.append("\n" + "=" * 78 + f"\n{what}\nDebian package {package} {package_version}\n")
        if digest in seen:
            parts.append(f"(the same copyright file as {seen[digest]}, above)\n")
            continue
        seen[digest] = package
        parts.append("-" * 78 + "\n" + text.rstrip("\n") + "\n")
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
            licence = os.path.realpath("/usr/share/common-licenses/" + name)  # GPL is GPL-3
            if licence not in licences and os.path.isfile(licence):
                licences.append(licence)
    for licence in licences:
        with open(licence, encoding="utf-8") as f:
            parts.append("\n" + "=" * 78 + f"\n{licence}\n"
                         + "-" * 78 + "\n" + f.read().rstrip("\n") + "\n")
    return "".join(parts)


def changelog_version(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            found = re.match(r"## \[([^\]]+)\]", line)
            if found:
                return found.group(1)
    return None


def source_date(source):
    """SOURCE_DATE_EPOCH, else the time of the last commit, else 1980."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        return int(output("git", "-C", source, "log", "-1", "--format=%ct"))
    except (OSError, subprocess.CalledProcessError, ValueError):
        return 315532800


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True, help="the repository")
    parser.add_argument("--dll", required=True)
    parser.add_argument("--tvh", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--hands-tool", required=True,
                        help="a tvh this machine runs, to write the sample hands")
    parser.add_argument("--out", required=True, help="the folder of the zip and the debug files")
    parser.add_argument("--include-dirs", default="",
                        help="the shipped files' include folders, separated by ';'")
    args = parser.parse_args()
    check_notices_cover([d for d in args.include_dirs.split(";") if d])

    changelog = os.path.join(args.source, "CHANGELOG.md")
    if changelog_version(changelog) != args.version:
        sys.exit(f"make_release: the top entry of CHANGELOG.md is not [{args.version}]")

    out = os.path.abspath(args.out)
    stage = os.path.join(out, "stage")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(stage, "TovarraVRHands"))
    os.makedirs(os.path.join(stage, "TovarraVRHands-tools"))

    split_debug(args.dll, os.path.join(stage, "TovarraVRHands.dll"),
                os.path.join(out, "TovarraVRHands.dll.debug"))
    split_debug(args.tvh, os.path.join(stage, "TovarraVRHands-tools", "tvh.exe"),
                os.path.join(out, "tvh.exe.debug"))
    split_debug(args.sim, os.path.join(stage, "TovarraVRHands-tools", "tovarra-sim.exe"),
                os.path.join(out, "tovarra-sim.exe.debug"))
    run(args.hands_tool, "sample", os.path.join(stage, "TovarraVRHands"), stdout=subprocess.DEVNULL)
    shutil.copyfile(os.path.join(args.source, "package", "TovarraVRHands.ini"),
                    os.path.join(stage, "TovarraVRHands.ini"))
    # The players' README (package/README.md); the repository's is the developers'.
    for source, name in (("package/README.md", "README.md"), ("CHANGELOG.md", "CHANGELOG.md")):
        shutil.copyfile(os.path.join(args.source, source),
                        os.path.join(stage, "TovarraVRHands-tools", name))
    with open(os.path.join(stage, "TovarraVRHands-tools", "THIRD-PARTY-NOTICES.txt"), "w",
              encoding="utf-8", newline="\r\n") as f:
        f.write(notices(args.version))

    # Unzipped beside the game: the DLL, its INI and its hand folder where the
    # DLL looks, the tools and the documents one folder apart.
    members = [
        "TovarraVRHands.dll",
        "TovarraVRHands.ini",
        "TovarraVRHands/vesk_tl.tvh",
        "TovarraVRHands/vesk_tr.tvh",
        "TovarraVRHands-tools/tvh.exe",
        "TovarraVRHands-tools/tovarra-sim.exe",
        "TovarraVRHands-tools/README.md",
        "TovarraVRHands-tools/CHANGELOG.md",
        "TovarraVRHands-tools/THIRD-PARTY-NOTICES.txt",
    ]
    stamp = max(time.gmtime(source_date(args.source))[:6], (1980, 1, 1, 0, 0, 0))
    zip_path = os.path.join(out, f"TovarraVRHands-{args.version}-win64.zip")
    with zipfile.ZipFile(zip_path, "w") as archive:
        for name in members:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0  # MS-DOS attributes: an ordinary file
            entry.external_attr = 0x20
            with open(os.path.join(stage, name), "rb") as f:
                archive.writestr(entry, f.read(), compresslevel=9)
    shutil.rmtree(stage)
    print(zip_path)


if __name__ == "__main__":
    main()
