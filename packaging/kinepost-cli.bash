# bash completion for kinepost-cli
_kinepost_cli() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    --mode) COMPREPLY=($(compgen -W "single dgps kinematic static" -- "$cur")); return ;;
    --freq) COMPREPLY=($(compgen -W "l1 l1+l2" -- "$cur")); return ;;
    --solution) COMPREPLY=($(compgen -W "forward backward combined" -- "$cur")); return ;;
    --time) COMPREPLY=($(compgen -W "sow gpst utc" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "llh xyz nmea" -- "$cur")); return ;;
    --kind) COMPREPLY=($(compgen -W "track enu sats all" -- "$cur")); return ;;
    --elmask|--ratio|--ref-llh|--ref-xyz|--sep|--systems|-j|--shard|--size) return ;;
    -o|--nav) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
  esac
  if [ "$COMP_CWORD" -eq 1 ] && [[ "$cur" != -* ]]; then
    COMPREPLY=($(compgen -W "kml demo plot batch" -- "$cur"))
    COMPREPLY+=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
    return
  fi
  if [[ "$cur" == -* ]]; then
    local opts
    opts=$(kinepost-cli "${COMP_WORDS[1]}" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
    [ -z "$opts" ] && opts=$(kinepost-cli --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
    COMPREPLY=($(compgen -W "$opts -o" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _kinepost_cli kinepost-cli
