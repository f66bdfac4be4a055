# bash completion for quillset-cli
_quillset_cli()
{
    local cur prev
    _init_completion -n = || return

    case $prev in
        --output)
            _filedir -d
            return
            ;;
        --jobs)
            # A number, not a file: one job, or one per processor.
            COMPREPLY=($(compgen -W "1 $(nproc 2>/dev/null)" -- "$cur"))
            return
            ;;
        --values | --report | --files-from)
            _filedir
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "tsv csv json" -- "$cur"))
            return
            ;;
        --values-encoding)
            COMPREPLY=($(compgen -W "windows-1252 latin-1 utf-16" -- "$cur"))
            return
            ;;
        --title | --subject | --author | --manager | --company | --category | --keywords | --comments | \
            --custom | --remove-custom)
            return
            ;;
    esac

    if [[ $cur == --output=* ]]; then
        cur=${cur#*=}
        _filedir -d
        return
    fi

    if [[ $cur == --format=* ]]; then
        COMPREPLY=($(compgen -W "tsv csv json" -- "${cur#*=}"))
        return
    fi

    if [[ $cur == --values-encoding=* ]]; then
        COMPREPLY=($(compgen -W "windows-1252 latin-1 utf-16" -- "${cur#*=}"))
        return
    fi

    if [[ $cur == --jobs=* ]]; then
        COMPREPLY=($(compgen -W "1 $(nproc 2>/dev/null)" -- "${cur#*=}"))
        return
    fi

    local word
    for word in "${words[@]:1:cword-1}"; do
        if [[ $word == -- ]]; then
            _filedir '@(xlsx|xlsm|xltx|xltm|xlam|xlsb|xls|xlt|xla)'
            return
        fi
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output --in-place --title --title-from-filename --subject --author
            --manager --company --category --keywords --comments --custom --remove-custom --values
            --values-encoding --templates --only-empty --dry-run --report --keep-times --break-hard-links
            --no-clobber --allow-breaking-signatures --files-from --jobs --show --format --quiet -h --help
            -V --version --' -- "$cur"))
        return
    fi
    _filedir '@(xlsx|xlsm|xltx|xltm|xlam|xlsb|xls|xlt|xla)'
} &&
    complete -F _quillset_cli quillset-cli
