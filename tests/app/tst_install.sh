#!/usr/bin/env bash
# Installs into a scratch prefix and checks what a terminal user gets: the man page and a bash
# completion that offers commands, options, task names and folder paths.
set -euo pipefail
build=${1:?build dir}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
man=$scratch/prefix/share/man/man1/quorvel-cli.1
completion=$scratch/prefix/share/bash-completion/completions/quorvel-cli
[ -f "$man" ] || fail "no man page"
[ -f "$completion" ] || fail "no bash completion"
# Every command of the program's own help is in the man page.
for command in tasks show create import export remove folders run explain cache history undo; do
  grep -q "^\.B[IR]\? $command\b" "$man" || grep -q "^\.B $command\$" "$man" || fail "man page lacks $command"
done

# A store with an inbox and a folder "My Work", and one task.
mkdir -p "$scratch/mail/"{cur,new,tmp} "$scratch/mail/.My Work/"{cur,new,tmp} "$scratch/home"
printf '[store1]\nname=Personal\ntype=maildir\nlayout=maildir++\npath=%s\n' "$scratch/mail" >"$scratch/profile.ini"
export QUORVEL_HOME=$scratch/home QUORVEL_PROFILE=$scratch/profile.ini PATH=$scratch/prefix/bin:$PATH
quorvel-cli create Weekly --description d --folder 'Personal\Inbox\' --action none >/dev/null

complete_words() {
  # shellcheck disable=SC1090
  source "$completion"
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quorvel_cli
  printf '%s\n' "${COMPREPLY[@]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "completing '$*': got [$got], want [$want]"
}
expect create quorvel-cli cre
expect WEEKLY quorvel-cli run W
expect $'--dry-run' quorvel-cli run Weekly --dr
expect 'Personal\\My\ Work\\' quorvel-cli create X --folder 'Personal\\M'
expect $'copy' quorvel-cli create X --action co
expect $'body,sender-email\nbody,sender-name' quorvel-cli create X --criteria body,sender-
echo "install and completion: passed"
