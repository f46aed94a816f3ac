#!/usr/bin/env bash
# The check of delivered files refuses a file that breaks each of its rules,
# and names the file and the entry for every one:
#   check_test.sh x64|x86 CHECK_SCRIPT BAD_FILE
set -u
flavour=$1 check=$2 bad=$3
out=$(bash "$check" "$flavour" "$bad")
rc=$?
echo "$out"
fail=0
if [ $rc -eq 0 ]; then
  echo "FAILED: the check passed a file that breaks every rule"
  fail=1
fi
name=$(basename "$bad")
if [ "$flavour" = x64 ]; then
  stat_sym='fstat@GLIBC_2\.33'
  index_rules=(
    "binds mxGetIr without the version v7\.3 of the 64-bit-index entry points"
    "binds the 32-bit-index entry point mxGetJc_700; the 64-bit build binds mxGetJc@v7\.3"
  )
else
  stat_sym='fstat64@GLIBC_2\.33'
  index_rules=("binds the 64-bit-index entry point mxGetIr; the 32-bit build binds mxGetIr_700")
fi
expected=(
  "needs libstdc\+\+\.so\.6, outside libmx\.so libmex\.so libmat\.so libc\.so\.6 libm\.so\.6"
  "carries a run path, RUNPATH /opt/nowhere/lib"
  "exports helper_export; only mexFunction and mexVersion, under the version MEX, may be exported"
  "exports mexFunction; only mexFunction and mexVersion"
  "imports mxCreateString, which is not one of the host operations"
  "imports $stat_sym, above the glibc baseline GLIBC_2\.17"
  "imports _ZNSt7__cxx11[A-Za-z0-9_]*@GLIBCXX_3\.4[0-9.]* from the C\+\+ run time"
  "does not name libmx\.so among its needed libraries"
  "does not name libmex\.so among its needed libraries"
  "does not name libmat\.so among its needed libraries"
  "does not export mexFunction under the version MEX"
  "${index_rules[@]}"
)
for e in "${expected[@]}"; do
  if ! grep -Eq "$name: $e" <<<"$out"; then
    echo "FAILED: no line \"$name: $e\""
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "the check names all ${#expected[@]} broken rules"
exit $fail
