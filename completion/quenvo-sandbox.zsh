#compdef quenvo-sandbox
# Zsh completion for quenvo-sandbox: its commands and options, and after "run" a command with its own completion.

local -a commands start_options fish_option
commands=(
  'run:roda um comando apontado para o sandbox'
  'shell:abre um shell apontado para o sandbox'
  'start:inicia o sandbox e imprime as linhas que apontam o shell para ele'
  'env:imprime essas linhas de novo'
  'status:diz se o sandbox está rodando e quantas cobranças guarda'
  'pay:paga uma cobrança pendente'
  'reset:esquece todas as cobranças e saques'
  'stop:para o sandbox e imprime as linhas que desfazem as de start'
  'help:mostra o texto de uso'
  '--help:mostra o texto de uso'
  '-h:mostra o texto de uso'
)
start_options=(
  '--pay-after:segundos até uma cobrança se pagar sozinha, ou never'
  '--fish:linhas para o fish'
)
fish_option=('--fish:linhas para o fish')

if (( CURRENT == 2 )); then
  _describe -t commands 'comando' commands
  return
fi
case $words[2] in
  (run)
    words=("${(@)words[3,-1]}")
    (( CURRENT -= 2 ))
    _normal ;;
  (start)
    if [[ $words[CURRENT-1] == --pay-after ]]; then
      _wanted values expl 'segundos, ou never' compadd -- never
    else
      _describe -t options 'opção' start_options
    fi ;;
  (env | stop) (( CURRENT == 3 )) && _describe -t options 'opção' fish_option ;;
  (pay) (( CURRENT == 3 )) && _message 'pix_id, o ID impresso por quenvo-cli pix' ;;
esac
