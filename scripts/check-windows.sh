#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compiles every source and header of ours that has a _WIN32 branch for a Windows target, syntax only:
#   scripts/check-windows.sh [build folder, default build]
# Each source gets the defines and include folders of its own compile command in the build folder's
# compile_commands.json; a header gets those of a source that includes it. The C and C++ headers come
# from Debian's MinGW-w64 packages, Qt's are Debian's own; an attribute the target ignores (a Windows
# construct the compiler would silently drop) counts as an error. This proves that the branches compile, not
# that they link or run: nothing of it is ever executed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "check-windows: no $commands (configure the build first)" >&2; exit 1; }

mingw_gcc=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
target_headers=(
    -nostdinc
    -isystem "$mingw_gcc/include/c++"
    -isystem "$mingw_gcc/include/c++/x86_64-w64-mingw32"
    -isystem "$mingw_gcc/include/c++/backward"
    -isystem "$(clang++ -print-resource-dir)/include"
    -isystem /usr/x86_64-w64-mingw32/include
)

# "file<TAB>command" for every entry, JSON escapes undone.
entries=$(awk '
    /^  "command": "/ { command = substr($0, 15, length($0) - 16) }
    /^  "file": "/    { file = substr($0, 12, length($0) - 12); print file "\t" command }
' "$commands" | sed 's/\\"/"/g; s/\\\\/\\/g')

# The defines, include folders and language standard of one compile command, minus the host's
# platform folder (mkspecs/linux-g++).
flags_of() {
    local -a words kept=()
    # xargs undoes the command's quoting without running anything in it.
    mapfile -t words < <(xargs -n1 printf '%s\n' <<<"$1")
    local i
    for ((i = 0; i < ${#words[@]}; ++i)); do
        case ${words[i]} in
            -isystem|-I)
                ((++i))
                [[ ${words[i]} == */mkspecs/* ]] || kept+=(-isystem "${words[i]}") ;;
            -D*|-I*|-std=*) kept+=("${words[i]}") ;;
        esac
    done
    printf '%s\n' "${kept[@]}"
}

command_of() {
    awk -F'\t' -v file="$1" '$1 == file { print $2; exit }' <<<"$entries"
}

# A header is compiled with the flags of the first source in the build that includes it, or else of
# the first one in its folder or the nearest folder above that has one.
source_for_header() {
    local header=$1 name folder file
    name=$(basename "$header")
    while IFS=$'\t' read -r file _; do
        if [[ $file == "$root"/* ]] && grep -q "[/\"<]$name[\">]" "$file" 2>/dev/null; then
            echo "$file"
            return
        fi
    done <<<"$entries"
    folder=$(dirname "$header")
    while [[ $folder == "$root"/* ]]; do
        file=$(cut -f1 <<<"$entries" | grep -m1 "^$folder/[^/]*\.cpp$" || true)
        [ -n "$file" ] && { echo "$file"; return; }
        folder=$(dirname "$folder")
    done
}

compile() {
    local what=$1 source=$2
    local -a flags
    mapfile -t flags < <(flags_of "$(command_of "$source")")
    local -a input=("$what")
    [[ $what == *.h ]] && input=(-x c++ -include "$what" /dev/null)
    clang++ --target=x86_64-w64-windows-gnu -fsyntax-only -Werror=unknown-attributes -Werror=ignored-attributes "${target_headers[@]}" "${flags[@]}" "${input[@]}"
}

mapfile -t files < <(cd "$root" && grep -rlE --include='*.cpp' --include='*.h' '^\s*#\s*if(def)?\s.*_WIN32' \
    src tests bench fuzz tools 2>/dev/null | sort)
failed=0
for relative in "${files[@]}"; do
    file=$root/$relative
    source=$file
    [[ $file == *.h ]] && source=$(source_for_header "$file")
    if [ -z "$source" ] || [ -z "$(command_of "$source")" ]; then
        echo "FAIL $relative: no compile command in $commands to take its flags from"
        failed=1
    elif compile "$file" "$source"; then
        echo "ok   $relative"
    else
        echo "FAIL $relative"
        failed=1
    fi
done
[ ${#files[@]} -gt 0 ] || { echo "check-windows: found no _WIN32 branch under $root" >&2; exit 1; }
exit $failed
