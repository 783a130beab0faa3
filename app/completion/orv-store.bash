# Completion of orv-store's commands, their options and store files, for bash.
_orv_store() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "dump convert import verify stats graph schema diff -h --help
                                 --version --progress --no-progress" -- "$current"))
        return
    fi
    if [[ $previous == --to ]]; then
        COMPREPLY=($(compgen -W "text binary" -- "$current"))
        return
    fi
    # A number or a class name is the user's to type.
    case $previous in
        --class | --record | --head | --root | --depth | --max-records) return ;;
    esac
    local options="-h --help"
    case ${COMP_WORDS[1]} in
        dump) options+=" --json --class --record --head" ;;
        convert) options+=" --to --tokens" ;;
        import) options+=" --to" ;;
        graph) options+=" --root --depth --max-records" ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$current"))
}
complete -o filenames -F _orv_store orv-store
