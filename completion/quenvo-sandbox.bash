# Bash completion for quenvo-sandbox: its commands and options, and after "run" a command with its own completion.
_quenvo_sandbox() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "run shell start env status pay reset stop help --help -h" -- "$cur")
    return
  fi
  case ${COMP_WORDS[1]} in
    run)
      # bash-completion, which loads this file, has the helper that completes a command line from a word on.
      if declare -F _command_offset >/dev/null; then
        _command_offset 2
      elif [[ $COMP_CWORD -eq 2 ]]; then
        mapfile -t COMPREPLY < <(compgen -c -- "$cur")
      fi ;;
    start)
      if [[ ${COMP_WORDS[COMP_CWORD - 1]} == --pay-after ]]; then
        mapfile -t COMPREPLY < <(compgen -W "never" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "--pay-after --fish" -- "$cur")
      fi ;;
    env | stop)
      [[ $COMP_CWORD -eq 2 ]] && mapfile -t COMPREPLY < <(compgen -W "--fish" -- "$cur") ;;
  esac
}
complete -F _quenvo_sandbox quenvo-sandbox
