#!/usr/bin/env bash
# Checks plug-in files as a host will meet them, from their dynamic sections
# and symbol tables (binutils' readelf):
#   check_plugins.sh x64|x86 FILE...
# Every problem is one line "FILE: what"; the exit status is 1 when there is
# any. The rules:
#   - needed libraries: libmx.so, libmex.so and libmat.so, all three, and
#     otherwise only libc.so.6 and libm.so.6;
#   - no run path (RPATH or RUNPATH);
#   - exports: mexFunction and mexVersion under the version MEX, nothing else;
#   - host imports: only the operations of host/operations.txt, the index
#     operations bound as NAME_700 (x86) or NAME@v7.3 (x64);
#   - glibc symbol versions at most GLIBC_2.17;
#   - nothing of the C++ run time (GLIBCXX_, CXXABI_, GCC_ versions);
#   - ELF class: 64-bit for x64, 32-bit for x86.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-}
shift || true
if [ "$flavour" != x64 ] && [ "$flavour" != x86 ] || [ $# -eq 0 ]; then
  echo "usage: check_plugins.sh x64|x86 FILE..." >&2
  exit 2
fi
ops=$root/host/operations.txt
command -v readelf >/dev/null || { echo "readelf (binutils) is missing" >&2; exit 2; }

status=0
for f in "$@"; do
  if [ ! -f "$f" ]; then
    echo "$f: no such file"
    status=1
    continue
  fi
  if ! readelf -h "$f" >/dev/null 2>&1; then
    echo "$f: not an ELF file"
    status=1
    continue
  fi
  problems=$(
    {
      echo "@header"; readelf -W -h "$f" 2>&1
      echo "@dynamic"; readelf -W -d "$f" 2>&1
      echo "@symbols"; readelf -W --dyn-syms "$f" 2>&1
    } | awk -v file="$f" -v flavour="$flavour" -v ops="$ops" '
    function problem(text) { print file ": " text; bad = 1 }
    # true when GLIBC_a.b[.c] is newer than GLIBC_2.17
    function above_baseline(v,   p, base, k) {
      sub(/^GLIBC_/, "", v)
      split(v, p, ".")
      split("2.17", base, ".")
      for (k = 1; k <= 2; k++) {
        if ((p[k] + 0) > (base[k] + 0)) return 1
        if ((p[k] + 0) < (base[k] + 0)) return 0
      }
      return 0
    }
    BEGIN {
      while ((getline line < ops) > 0) {
        if (line ~ /^[ \t]*(#|$)/) continue
        split(line, w, /[ \t]+/)
        binding[w[1]] = w[2]
      }
      allowed["libmx.so"]; allowed["libmex.so"]; allowed["libmat.so"]
      allowed["libc.so.6"]; allowed["libm.so.6"]
      # weak references of the compiler start-up code: __cxa_finalize of the C
      # library, and hooks that resolve to nothing
      hook["__cxa_finalize"]; hook["__gmon_start__"]
      hook["_ITM_deregisterTMCloneTable"]; hook["_ITM_registerTMCloneTable"]
    }
    /^@/ { part = $0; next }
    part == "@header" && /^ *Class:/ {
      want = flavour == "x64" ? "ELF64" : "ELF32"
      if ($2 != want) problem("ELF class " $2 ", the " flavour " build is " want)
    }
    part == "@dynamic" && /\(NEEDED\)/ {
      lib = $0; sub(/.*\[/, "", lib); sub(/\].*/, "", lib)
      needed[lib] = 1
      if (!(lib in allowed))
        problem("needs " lib ", outside libmx.so libmex.so libmat.so libc.so.6 libm.so.6")
    }
    part == "@dynamic" && /\((RPATH|RUNPATH)\)/ {
      kind = $0; sub(/.*\(/, "", kind); sub(/\).*/, "", kind)
      p = $0; sub(/.*\[/, "", p); sub(/\].*/, "", p)
      problem("carries a run path, " kind " " p)
    }
    part == "@symbols" && $1 ~ /^[0-9]+:$/ && NF >= 8 {
      type = $4; bnd = $5; ndx = $7; sym = $8
      name = sym; ver = ""
      if (index(sym, "@@")) { name = substr(sym, 1, index(sym, "@@") - 1); ver = substr(sym, index(sym, "@@") + 2) }
      else if (index(sym, "@")) { name = substr(sym, 1, index(sym, "@") - 1); ver = substr(sym, index(sym, "@") + 1) }
      if (ndx != "UND") {
        if (bnd == "LOCAL") next
        if (ndx == "ABS" && name == "MEX" && ver == "") next   # the version node itself
        if ((name == "mexFunction" || name == "mexVersion") && ver == "MEX") { exported[name] = 1; next }
        problem("exports " sym "; only mexFunction and mexVersion, under the version MEX, may be exported")
        next
      }
      if (ver ~ /^GLIBC_/) {
        if (ver !~ /^GLIBC_[0-9.]+$/ || above_baseline(ver)) problem("imports " sym ", above the glibc baseline GLIBC_2.17")
        next
      }
      if (ver ~ /^(GLIBCXX_|CXXABI_|GCC_)/) { problem("imports " sym " from the C++ run time"); next }
      if (bnd == "WEAK" && ver == "" && (name in hook)) next
      # an import from the host
      if (name ~ /_700$/ && (substr(name, 1, length(name) - 4) in binding) && binding[substr(name, 1, length(name) - 4)] == "index") {
        if (flavour == "x64") problem("binds the 32-bit-index entry point " sym "; the 64-bit build binds " substr(name, 1, length(name) - 4) "@v7.3")
        else if (ver != "") problem("binds " sym "; the host exports " name " without a version")
        next
      }
      if (!(name in binding)) { problem("imports " sym ", which is not one of the host operations of host/operations.txt"); next }
      if (binding[name] == "index") {
        if (flavour == "x86") problem("binds the 64-bit-index entry point " sym "; the 32-bit build binds " name "_700")
        else if (ver != "v7.3") problem("binds " sym " without the version v7.3 of the 64-bit-index entry points")
        next
      }
      if (ver != "") problem("binds " sym "; the host exports " name " without a version")
    }
    END {
      split("libmx.so libmex.so libmat.so", host, " ")
      for (k = 1; k <= 3; k++)
        if (!(host[k] in needed)) problem("does not name " host[k] " among its needed libraries")
      if (!("mexFunction" in exported)) problem("does not export mexFunction under the version MEX")
      exit bad
    }')
  rc=$?
  if [ -n "$problems" ]; then
    echo "$problems"
  fi
  [ $rc -ne 0 ] && status=1
done
[ $status -eq 0 ] && echo "$# files: needed libraries, run paths, exports, host imports and symbol versions as a host needs them"
exit $status
