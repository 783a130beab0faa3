# Completion of autolabel's options and their file and directory arguments, for bash.
_autolabel() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    case $previous in
        -C|--directory)
            COMPREPLY=($(compgen -d -- "$current"))
            return
            ;;
        -i|--input|-o|--output)
            COMPREPLY=($(compgen -f -- "$current"))
            return
            ;;
    esac
    local options="-h --help --version -C --directory -i --input -o --output --binary
                   -W --warnings --check -q --quiet -v --verbose --progress --no-progress"
    COMPREPLY=($(compgen -W "$options" -- "$current"))
}
complete -o filenames -F _autolabel autolabel
