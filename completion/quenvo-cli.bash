# Bash completion for quenvo-cli: the command words, and the PIX key types after "withdraw <valor>".
_quenvo_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "pix checkpix withdraw help --help -h" -- "$cur")
  elif [[ $COMP_CWORD -eq 3 && ${COMP_WORDS[1]} == withdraw ]]; then
    # The program sends the type in upper case, so a type begun in lower case completes as well.
    mapfile -t COMPREPLY < <(compgen -W "CPF CNPJ EMAIL PHONE RANDOM" -- "${cur^^}")
  fi
}
complete -F _quenvo_cli quenvo-cli
