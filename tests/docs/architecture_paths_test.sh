#!/bin/bash
# Fails when a document names a repository file or folder that does not
# exist. Every backticked word that looks like a repository path is checked:
# it contains a "/" (resolved from the repository root) or ends in .h, .cpp,
# .sh or .md (a bare file name, found anywhere in the tree). URLs, absolute
# paths, "$VAR/..." and "~/..." paths and <placeholders> are not repository
# paths and are skipped; "a/{b,c}" stands for a/b and a/c.
#
# Backticked code names ("PTPClient::sendPTPRequest", "run(CommandJob&)",
# "serialDispatchQueue()") are checked too: every part between "::" must be
# a word of some file in src/ or tools/, so a renamed class or function
# shows up here.
#
# Usage: architecture_paths_test.sh REPO_ROOT [DOCUMENT]   (default docs/architecture.md)
#        architecture_paths_test.sh --self-test
set -u

check() {
    local root=$1 doc=$2
    [ -f "$doc" ] || { echo "no such document: $doc"; return 1; }
    local checked=0 missing=0 token path part
    local words
    words=$(mktemp) || return 1
    grep -rohw '[A-Za-z_][A-Za-z0-9_]*' "$root/src" "$root/tools" 2>/dev/null | sort -u >"$words"
    while IFS= read -r token; do
        token=${token#\`}
        token=${token%\`}
        if [[ $token =~ ^[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*(\([^\)]*\))?$ ]]; then
            local name=${token%%(*}
            for part in ${name//::/ }; do
                part=${part#\~}
                checked=$((checked + 1))
                grep -qxF "$part" "$words" && continue
                echo "unknown name: $part (in $token)"
                missing=$((missing + 1))
            done
            continue
        fi
        [[ $token == *[[:space:]]* || $token == *://* || $token == [\$~/]* || $token == *[\<\>\*]* ]] && continue
        [[ $token == */* || $token =~ \.(h|cpp|sh|md)$ ]] || continue
        for path in $(expand_braces "$token"); do
            checked=$((checked + 1))
            if [[ $path == */* ]]; then
                [ -e "$root/$path" ] && continue
            else
                [ -n "$(find "$root" -path "$root/.git" -prune -o -path "$root/build*" -prune \
                    -o -name "$path" -print -quit)" ] && continue
            fi
            echo "missing: $path"
            missing=$((missing + 1))
        done
    done < <(grep -o '`[^`]*`' "$doc")
    rm -f "$words"
    if [ "$checked" -eq 0 ]; then
        echo "no repository paths or names found in $doc: the extraction is broken"
        return 1
    fi
    [ "$missing" -eq 0 ] && echo "PASS: $checked paths and names of $doc resolve"
    [ "$missing" -eq 0 ]
}

# One level of braces: pre{a,b}post gives prea... and preb...
expand_braces() {
    local token=$1
    if [[ $token =~ ^([^{]*)\{([^}]*)\}(.*)$ ]]; then
        local pre=${BASH_REMATCH[1]} list=${BASH_REMATCH[2]} post=${BASH_REMATCH[3]} item
        local IFS=,
        for item in $list; do echo "$pre$item$post"; done
    else
        echo "$token"
    fi
}

self_test() {
    local dir
    dir=$(mktemp -d) || return 1
    trap 'rm -rf "$dir"' RETURN
    mkdir -p "$dir/repo/src/a" "$dir/repo/src/b" "$dir/repo/tools"
    touch "$dir/repo/src/b/two.cpp" "$dir/repo/tools/run.sh"
    printf '%s\n' 'class Alpha {' '    void beta(int);' '};' >"$dir/repo/src/a/one.h"
    printf '%s\n' 'Good: `src/a/one.h`, `src/{a,b}`, `two.cpp`, `tools/`, `run.sh`, `Alpha::beta`, `beta(int)`,' \
        'not paths: `ptpip://host/x`, `$XDG_CONFIG_HOME/x/y`, `~/.local/x`, `/proc/self/exe`, `<id>/bin`, `a b/c`.' \
        >"$dir/good.md"
    printf '%s\n' 'Bad: `src/a/one.h`, `src/a/gone.h`, `src/{a,c}`, `lost.md`, `Alpha::gamma()`.' >"$dir/bad.md"
    printf '%s\n' 'Nothing to check here: `a b`, `<x>`, `lumeport.device.uid`.' >"$dir/empty.md"

    local out failures=0
    if ! out=$(check "$dir/repo" "$dir/good.md"); then
        echo "self-test: a document whose paths all exist failed:"; echo "$out"; failures=1
    fi
    if out=$(check "$dir/repo" "$dir/bad.md"); then
        echo "self-test: a document with missing paths passed"; failures=1
    fi
    local expected
    for expected in "missing: src/a/gone.h" "missing: src/c" "missing: lost.md" \
        "unknown name: gamma (in Alpha::gamma())"; do
        grep -qxF "$expected" <<<"$out" || { echo "self-test: '$expected' not reported"; failures=1; }
    done
    if grep -q 'src/a/one.h\|missing: src/a$\|Alpha$' <<<"$out"; then
        echo "self-test: an existing path was reported:"; echo "$out"; failures=1
    fi
    if check "$dir/repo" "$dir/empty.md" >/dev/null; then
        echo "self-test: a document without paths passed"; failures=1
    fi
    [ "$failures" -eq 0 ] && echo "PASS: the check finds missing paths and unknown names, and only those"
    [ "$failures" -eq 0 ]
}

if [ "${1:-}" = --self-test ]; then
    self_test
else
    root=${1:?usage: architecture_paths_test.sh REPO_ROOT [DOCUMENT] | --self-test}
    check "$root" "${2:-$root/docs/architecture.md}"
fi
