# Bash completion for quenvo-cli: completes the command word.
_quenvo_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "pix checkpix withdraw help --help -h" -- "$cur")
  else
    COMPREPLY=()
  fi
}
complete -F _quenvo_cli quenvo-cli
