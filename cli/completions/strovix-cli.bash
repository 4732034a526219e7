# bash completion for strovix-cli                                  -*- shell-script -*-
# shellcheck disable=SC2207,SC2154  # the completion idioms: compgen word lists, _init_completion's $split

_strovix_cli()
{
    local cur prev words cword
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            replace | rename | search | undo | runs)
                command=${words[i]}
                break
                ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'replace rename search undo runs --help --version' -- "$cur"))
        return
    fi

    case $prev in
        --from | --to | --text | -e | --mask | -g | --journal-limit | --forget)
            return
            ;;
        --table | -t | --files-from | -T | --file | --result-file)
            _filedir
            return
            ;;
    esac
    $split && return

    case $command in
        undo)
            COMPREPLY=($(compgen -W '--dry-run -n --diff --help -h' -- "$cur"))
            return
            ;;
        runs)
            COMPREPLY=($(compgen -W '--json --forget --help -h' -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        local options='--ignore-case -i --match-case -s --perl-regexp -P --word-regexp -w
            --mask -g --recursive -R --hidden --no-ignore --follow -L
            --files-from -T --file --null -0 --json --verbose --help -h --version -V'
        case $command in
            replace)
                options+=' --from --to --table -t --reverse --dry-run -n --diff --result-file
                    --journal --no-journal --journal-limit'
                ;;
            rename)
                options+=' --from --to --table -t --reverse --dry-run -n --journal --no-journal
                    --journal-limit'
                ;;
            search) options+=' --text -e' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _strovix_cli strovix-cli

# ex: filetype=sh
