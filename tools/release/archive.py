#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The release archives, written and read the same way on every machine.

  archive.py pack STAGE TOP ARCHIVE --mtime EPOCH
      packs STAGE/TOP (the folder TOP and everything below it) into ARCHIVE, a
      .tar.gz or a .zip by its name.
  archive.py list ARCHIVE
      one line a member: sha256 of its content (or link target), type, mode,
      mtime, owner and name; what scripts/release --check compares when two
      archives differ.
  archive.py compare FIRST SECOND
      names each member that differs between two archives (content, type,
      mode, time, owner, presence, order); the gzip or zip framing around
      equal members may still differ.
  archive.py verify ARCHIVE --system SYSTEM --version VERSION --mtime EPOCH --unpack DIR
      checks the archive's form (members sorted, every time EPOCH, owner 0/0
      without names, the fixed modes, no zip extra fields), that its members
      are exactly those a SYSTEM release of VERSION holds, that no text member
      names a path of the build machine, and unpacks it into DIR.
  archive.py pe-time DLL
      fails when the DLL carries a time stamp (PE header, export or debug
      directory).

Members are written in sorted order of their names, each with the mtime EPOCH
(the commit's time), owner and group 0 with empty names, mode 0755 for folders
and shared libraries and 0644 for other files; symlinks stay symlinks in the
tarballs. gzip writes no file name and time 0; the zip has no extra fields.
"""
import argparse
import gzip
import hashlib
import io
import os
import re
import stat
import sys
import tarfile
import time
import zipfile

SHARED_LIBRARY = re.compile(r"\.(so(\.[0-9]+)*|dll)$")
DOCUMENTS = ["LICENSE", "README.md", "CHANGELOG.md", "docs/", "docs/integrating.md", "docs/platforms.md",
             "include/", "include/renderjobs.h"]
LINUX_PACKAGE = ["lib/", "lib/cmake/", "lib/cmake/renderjobs/",
                 "lib/cmake/renderjobs/renderjobsConfig.cmake",
                 "lib/cmake/renderjobs/renderjobsConfigVersion.cmake",
                 "lib/cmake/renderjobs/renderjobsTargets-release.cmake",
                 "lib/cmake/renderjobs/renderjobsTargets.cmake",
                 "lib/pkgconfig/", "lib/pkgconfig/renderjobs.pc"]
# What each system's archive holds below its top folder; @V@ is the version,
# @M@ its major number.
EXPECTED = {
    "linux-x86_64": DOCUMENTS + LINUX_PACKAGE + [
        "lib/librenderjobs.so", "lib/librenderjobs.so.@M@", "lib/librenderjobs.so.@V@",
        "lib/librenderjobs_avx2.so", "lib/librenderjobs_avx2.so.@M@", "lib/librenderjobs_avx2.so.@V@"],
    "linux-aarch64": DOCUMENTS + LINUX_PACKAGE + [
        "lib/librenderjobs.so", "lib/librenderjobs.so.@M@", "lib/librenderjobs.so.@V@"],
    "windows-x86_64": DOCUMENTS + ["bin/", "bin/librenderjobs.dll", "bin/librenderjobs_avx2.dll"],
}
# The links of a Linux package: the development name to the soname, the soname
# to the file.
LINKS = {
    "lib/librenderjobs.so": "librenderjobs.so.@M@", "lib/librenderjobs.so.@M@": "librenderjobs.so.@V@",
    "lib/librenderjobs_avx2.so": "librenderjobs_avx2.so.@M@",
    "lib/librenderjobs_avx2.so.@M@": "librenderjobs_avx2.so.@V@",
}
TEXT = re.compile(r"\.(cmake|pc|h|md)$|(^|/)LICENSE$")
# An absolute path in a text member: one that starts at the root after a
# quote, a space, an equals sign or a line start. The documents may show
# paths of the engine's machine (/usr/...), so only the package files count.
ABSOLUTE = re.compile(r"""(^|["' =;:(])/[A-Za-z0-9_.~-]+/""", re.M)


def fixed_mode(name, kind):
    if kind == "dir":
        return 0o755
    if kind == "link":
        return 0o777
    return 0o755 if SHARED_LIBRARY.search(name) else 0o644


def walk(stage, top):
    """The members below stage/top as (name, kind, path), sorted by name;
    folders end with a slash."""
    root = os.path.join(stage, top)
    if not os.path.isdir(root):
        sys.exit("archive.py: no folder %s" % root)
    members = [(top + "/", "dir", root)]
    for folder, dirs, files in os.walk(root):
        for entry in dirs + files:
            path = os.path.join(folder, entry)
            name = os.path.relpath(path, stage).replace(os.sep, "/")
            if os.path.islink(path):
                members.append((name, "link", path))
            elif os.path.isdir(path):
                members.append((name + "/", "dir", path))
            elif os.path.isfile(path):
                members.append((name, "file", path))
            else:
                sys.exit("archive.py: %s is neither a file, a folder nor a link" % path)
    return sorted(members, key=lambda m: m[0].encode())


def pack_tar(members, archive, mtime):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, kind, path in members:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = fixed_mode(name, kind)
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = os.readlink(path)
                tar.addfile(info)
            else:
                with open(path, "rb") as f:
                    content = f.read()
                info.size = len(content)
                tar.addfile(info, io.BytesIO(content))
    with open(archive, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as gz:
            gz.write(data.getvalue())


def pack_zip(members, archive, mtime):
    date_time = time.gmtime(mtime)[:6]
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, kind, path in members:
            if kind == "link":
                sys.exit("archive.py: %s is a link, which a zip does not keep" % path)
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the modes below are read
            info.extra = b""
            if kind == "dir":
                info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | fixed_mode(name, kind)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def pack(args):
    members = walk(args.stage, args.top)
    if args.archive.endswith(".tar.gz"):
        pack_tar(members, args.archive, args.mtime)
    elif args.archive.endswith(".zip"):
        pack_zip(members, args.archive, args.mtime)
    else:
        sys.exit("archive.py: %s is neither .tar.gz nor .zip" % args.archive)


class Member:
    """One member as read back: name (folders with a slash), kind, mode,
    mtime, owner, and content or link target."""

    def __init__(self, name, kind, mode, mtime, owner, content):
        self.name, self.kind, self.mode, self.mtime, self.owner, self.content = (
            name, kind, mode, mtime, owner, content)


def read(archive):
    members = []
    problems = []
    if archive.endswith(".tar.gz"):
        with open(archive, "rb") as f:
            head = f.read(10)
        if head[:3] != b"\x1f\x8b\x08" or head[3] != 0 or head[4:8] != b"\0\0\0\0":
            problems.append("gzip header holds a name, a time or flags (%s)" % head.hex())
        with tarfile.open(archive, "r:gz") as tar:
            for info in tar.getmembers():
                if info.isdir():
                    kind, content = "dir", b""
                elif info.issym():
                    kind, content = "link", info.linkname.encode()
                elif info.isfile():
                    kind, content = "file", tar.extractfile(info).read()
                else:
                    kind, content = "other", b""
                name = info.name + ("/" if kind == "dir" else "")
                owner = "%d/%d %r/%r" % (info.uid, info.gid, info.uname, info.gname)
                members.append(Member(name, kind, info.mode, info.mtime, owner, content))
    elif archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                kind = "dir" if info.is_dir() else "file"
                mtime = "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time
                if info.extra:
                    problems.append("%s: extra fields in the zip (%s)" % (info.filename, info.extra.hex()))
                owner = "system %d" % info.create_system
                content = b"" if kind == "dir" else z.read(info)
                members.append(Member(info.filename, kind, info.external_attr >> 16 & 0o7777, mtime, owner,
                                      content))
    else:
        sys.exit("archive.py: %s is neither .tar.gz nor .zip" % archive)
    return members, problems


def listing(args):
    members, _ = read(args.archive)
    for m in members:
        print("%s %-4s %04o %s %s %s" % (hashlib.sha256(m.content).hexdigest(), m.kind, m.mode, m.mtime, m.owner,
                                          m.name))


def compare(args):
    """Names each member that differs between two archives, and how."""
    (first, _), (second, _) = read(args.first), read(args.second)
    a = {m.name: m for m in first}
    b = {m.name: m for m in second}
    for name in sorted(set(a) | set(b), key=str.encode):
        if name not in b:
            print("%s: only in %s" % (name, args.first))
        elif name not in a:
            print("%s: only in %s" % (name, args.second))
        else:
            for field in ("kind", "mode", "mtime", "owner"):
                if getattr(a[name], field) != getattr(b[name], field):
                    print("%s: %s %s against %s" % (name, field, getattr(a[name], field), getattr(b[name], field)))
            if a[name].content != b[name].content:
                print("%s: content differs (sha256 %s against %s)" % (
                    name, hashlib.sha256(a[name].content).hexdigest()[:16],
                    hashlib.sha256(b[name].content).hexdigest()[:16]))
    if set(a) == set(b) and [m.name for m in first] != [m.name for m in second]:
        print("the members are in another order")


def verify(args):
    members, problems = read(args.archive)
    if args.system not in EXPECTED:
        sys.exit("archive.py: no such system %s" % args.system)
    major = args.version.split(".")[0]
    top = "renderjobs-%s-%s/" % (args.version, args.system)
    expected = [top] + [top + n.replace("@V@", args.version).replace("@M@", major)
                        for n in EXPECTED[args.system]]
    names = [m.name for m in members]
    for name in sorted(set(expected) - set(names)):
        problems.append("missing member %s" % name)
    for name in sorted(set(names) - set(expected)):
        problems.append("unexpected member %s" % name)
    if len(set(names)) != len(names):
        problems.append("a member twice: %s" % sorted(n for n in set(names) if names.count(n) > 1))
    if names != sorted(names, key=str.encode):
        problems.append("members not in sorted order")

    if args.archive.endswith(".zip"):
        stamp = "%04d-%02d-%02d %02d:%02d:%02d" % time.gmtime(args.mtime)[:6]
        # The zip's times have a resolution of two seconds.
        stamp_odd = "%04d-%02d-%02d %02d:%02d:%02d" % time.gmtime(args.mtime - args.mtime % 2)[:6]
        stamps, owner = (stamp, stamp_odd), "system 3"
    else:
        stamps, owner = (args.mtime,), "0/0 ''/''"
    links = {top + k.replace("@V@", args.version).replace("@M@", major):
             v.replace("@V@", args.version).replace("@M@", major) for k, v in LINKS.items()}
    for m in members:
        if m.mtime not in stamps:
            problems.append("%s: time %s, not the commit's %s" % (m.name, m.mtime, stamps[0]))
        if m.owner != owner:
            problems.append("%s: owner %s, not %s" % (m.name, m.owner, owner))
        if m.mode != fixed_mode(m.name, m.kind):
            problems.append("%s: mode %04o, not %04o" % (m.name, m.mode, fixed_mode(m.name, m.kind)))
        if m.kind == "other":
            problems.append("%s: neither a file, a folder nor a link" % m.name)
        if m.kind == "link" and links.get(m.name) != m.content.decode():
            problems.append("%s: a link to %s" % (m.name, m.content.decode()))
        if m.kind == "file" and m.name in links:
            problems.append("%s: a file, not a link to %s" % (m.name, links[m.name]))
        if m.kind == "file" and re.search(r"\.(cmake|pc)$", m.name):
            found = ABSOLUTE.search(m.content.decode(errors="replace"))
            if found:
                line = m.content.decode(errors="replace")[:found.end()].count("\n") + 1
                problems.append("%s:%d: a path of the build machine: %s" % (
                    m.name, line, m.content.decode(errors="replace").splitlines()[line - 1].strip()))

    for p in problems:
        print("%s: %s" % (os.path.basename(args.archive), p))
    if problems:
        sys.exit(1)

    os.makedirs(args.unpack, exist_ok=True)
    if args.archive.endswith(".tar.gz"):
        with tarfile.open(args.archive, "r:gz") as tar:
            # The names are the expected ones, checked above: nothing lands outside DIR.
            if hasattr(tarfile, "tar_filter"):
                tar.extractall(args.unpack, filter="tar")
            else:
                tar.extractall(args.unpack)
    else:
        with zipfile.ZipFile(args.archive) as z:
            z.extractall(args.unpack)
            for info in z.infolist():
                os.chmod(os.path.join(args.unpack, info.filename), info.external_attr >> 16 & 0o7777)
    print("%s: %d members as expected, sorted, time %s, owner 0/0, fixed modes; unpacked" % (
        os.path.basename(args.archive), len(members), stamps[0]))


def pe_time(args):
    """No time stamp in a DLL: the header's, the export directory's and any
    debug directory's are all 0."""
    import pefile
    pe = pefile.PE(args.dll)
    stamps = [("header", pe.FILE_HEADER.TimeDateStamp)]
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        stamps.append(("export directory", pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp))
    for debug in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        stamps.append(("debug directory", debug.struct.TimeDateStamp))
    pe.close()
    found = [(where, stamp) for where, stamp in stamps if stamp]
    for where, stamp in found:
        print("%s: time stamp 0x%08x in the %s (%s)" % (
            args.dll, stamp, where, time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(stamp))))
    if found:
        sys.exit(1)
    print("%s: no time stamp (%s 0)" % (args.dll, ", ".join(where for where, _ in stamps)))


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("pack")
    p.add_argument("stage")
    p.add_argument("top")
    p.add_argument("archive")
    p.add_argument("--mtime", type=int, required=True)
    p.set_defaults(run=pack)
    p = commands.add_parser("list")
    p.add_argument("archive")
    p.set_defaults(run=listing)
    p = commands.add_parser("compare")
    p.add_argument("first")
    p.add_argument("second")
    p.set_defaults(run=compare)
    p = commands.add_parser("verify")
    p.add_argument("archive")
    p.add_argument("--system", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--mtime", type=int, required=True)
    p.add_argument("--unpack", required=True)
    p.set_defaults(run=verify)
    p = commands.add_parser("pe-time")
    p.add_argument("dll")
    p.set_defaults(run=pe_time)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
