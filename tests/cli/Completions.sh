#!/usr/bin/env bash
# The shells' completions of strovix-cli: bash and fish asked what they complete, as a shell
# asks at a Tab; zsh's read for its syntax (its completion system needs a terminal).
# Usage: Completions.sh SOURCE_DIR
set -uo pipefail
dir=$1/cli/completions
status=0
check() { # what, got, wanted word
  case " $2 " in *" $3 "*) ;; *) echo "$1: '$3' not among: $2" >&2; status=1 ;; esac
}
lacks() {
  case " $2 " in *" $3 "*) echo "$1: '$3' should not be among: $2" >&2; status=1 ;; esac
}

if [ -r /usr/share/bash-completion/bash_completion ]; then
  bash_complete() { # the words of the line, the last one being completed
    bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$0"
      COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _strovix_cli strovix-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s " "${COMPREPLY[@]}"' "$dir/strovix-cli.bash" "$@"
  }
  check bash "$(bash_complete strovix-cli re)" rename
  check bash "$(bash_complete strovix-cli replace --dr)" --dry-run
  check bash "$(bash_complete strovix-cli replace --d)" --diff
  lacks bash "$(bash_complete strovix-cli rename --d)" --diff
  check bash "$(bash_complete strovix-cli search -)" --text
  check bash "$(bash_complete strovix-cli rename --pe)" --perl-regexp
  check bash "$(bash_complete strovix-cli u)" undo
  check bash "$(bash_complete strovix-cli undo --d)" --diff
  check bash "$(bash_complete strovix-cli runs --f)" --forget
  check bash "$(bash_complete strovix-cli replace --no)" --no-journal
  lacks bash "$(bash_complete strovix-cli search --no)" --no-journal
  check bash "$(bash_complete strovix-cli replace --no)" --no-ignore
else
  echo "bash-completion is not installed: bash's completion not tried"
fi

if command -v fish >/dev/null; then
  fish_complete() {
    fish --no-config -c "source '$dir/strovix-cli.fish'; complete -C '$1'" | cut -f1 | tr '\n' ' '
  }
  check fish "$(fish_complete 'strovix-cli ')" search
  check fish "$(fish_complete 'strovix-cli replace --dr')" --dry-run
  check fish "$(fish_complete 'strovix-cli search --no-')" --no-ignore
  lacks fish "$(fish_complete 'strovix-cli search --d')" --dry-run
  check fish "$(fish_complete 'strovix-cli search -')" -e
  check fish "$(fish_complete 'strovix-cli replace --wo')" --word-regexp
  check fish "$(fish_complete 'strovix-cli ')" runs
  check fish "$(fish_complete 'strovix-cli undo --')" --diff
  lacks fish "$(fish_complete 'strovix-cli undo --')" --recursive
  check fish "$(fish_complete 'strovix-cli rename --no')" --no-journal
else
  echo "fish is not installed: its completion not tried"
fi

if command -v zsh >/dev/null; then
  zsh -n "$dir/_strovix-cli" || { echo "zsh: _strovix-cli does not parse" >&2; status=1; }
else
  echo "zsh is not installed: its completion not read"
fi
exit $status
