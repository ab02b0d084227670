# bash completion for zepho7ctl: commands and options, the sub-commands of each command, the
# function names of 'set key', profile numbers (with their names) and files where they go.
# Commands and function names come from zepho7ctl itself, so they follow the program.

_zepho7ctl_profiles() {
    "$1" profile list 2>/dev/null | sed -n 's/^[* ] \([0-9][0-9]*\)  .*/\1/p'
}

_zepho7ctl() {
    local cur prev words cword
    _init_completion || return
    local ctl=${words[0]} command= at=0 i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --link | --device) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]} at=$i
                break
                ;;
        esac
    done
    case $prev in
        --link)
            COMPREPLY=($(compgen -W "cable receiver" -- "$cur"))
            return
            ;;
        --device)
            COMPREPLY=($(compgen -W "mouse keyboard mousepad headset" -- "$cur"))
            return
            ;;
    esac
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--json --link --device --help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$("$ctl" --help 2>/dev/null |
                awk '$1 == "zepho7ctl" && $2 ~ /^[a-z]/ && !seen[$2]++ {print $2}')" -- "$cur"))
        fi
        return
    fi
    # The words after the command: its sub-command first.
    local n=$((cword - at)) sub=${words[at + 1]}
    case $command in
        list) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "--all" -- "$cur")) ;;
        get) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "dpi rate light keys pointer settings audio all" -- "$cur")) ;;
        set)
            if [[ $n == 1 ]]; then
                COMPREPLY=($(compgen -W "$("$ctl" set --help 2>/dev/null |
                    awk '$1 == "set" && !seen[$2]++ {print $2}')" -- "$cur"))
            elif [[ $sub == key && $n == 3 ]]; then
                COMPREPLY=($(compgen -W "$("$ctl" functions 2>/dev/null |
                    awk '$1 !~ /[][|:+]/ {print $1}') default" -- "$cur"))
            fi
            ;;
        macros)
            if [[ $n == 1 ]]; then
                COMPREPLY=($(compgen -W "list write add rename delete show import export edit record" -- "$cur"))
            elif [[ $sub == import || $sub == export ]]; then
                _filedir
            fi
            ;;
        profile)
            if [[ $n == 1 ]]; then
                COMPREPLY=($(compgen -W "list select add copy rename delete reset export import" -- "$cur"))
            elif [[ $n == 2 && $sub =~ ^(select|copy|rename|delete|reset|export)$ ]]; then
                COMPREPLY=($(compgen -W "$(_zepho7ctl_profiles "$ctl")" -- "$cur"))
            elif [[ $sub == import || ($sub == export && $n == 3) ]]; then
                _filedir
            fi
            ;;
        hid)
            if [[ $n == 1 ]]; then
                COMPREPLY=($(compgen -W "describe" -- "$cur"))
            elif [[ $n == 2 ]]; then
                _filedir
                COMPREPLY+=($(compgen -W "$(ls /dev/hidraw* 2>/dev/null)" -- "$cur"))
            fi
            ;;
        autostart) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "on off status" -- "$cur")) ;;
        colours) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "group fill set get" -- "$cur")) ;;
        light) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "same-mode" -- "$cur")) ;;
        light-control) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
        eq) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "save delete" -- "$cur")) ;;
        music) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "get set" -- "$cur")) ;;
        recoil) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "write" -- "$cur")) ;;
        udev-rules) [[ $n == 1 ]] && COMPREPLY=($(compgen -W "--modaliases" -- "$cur")) ;;
        animate) COMPREPLY=($(compgen -W "--effect --seconds" -- "$cur")) ;;
    esac
    return 0
}
complete -F _zepho7ctl zepho7ctl
