#compdef quenvo-cli
# Zsh completion for quenvo-cli: the command words, and the PIX key types after "withdraw <valor>".

local -a commands key_types
commands=(
  'pix:cria uma cobrança PIX e imprime o BR Code e o ID'
  'checkpix:imprime o status de uma cobrança'
  'withdraw:faz um saque para uma chave PIX'
  'help:imprime o texto de uso'
  '--help:imprime o texto de uso'
  '-h:imprime o texto de uso'
)
key_types=(
  'CPF:CPF, 11 dígitos'
  'CNPJ:CNPJ, 14 dígitos'
  'EMAIL:endereço de e-mail'
  'PHONE:telefone, como +5511999998888'
  'RANDOM:chave aleatória'
)

if (( CURRENT == 2 )); then
  _describe -t commands 'comando' commands
  return
fi
case $words[2]:$CURRENT in
  (pix:3 | withdraw:3) _message 'valor em reais, como 10,50' ;;
  (pix:4 | withdraw:6) _message 'descrição, entre aspas se tiver espaços' ;;
  (pix:5) _message 'tempo em segundos' ;;
  # The program sends the type in upper case, so a type begun in lower case completes as well.
  (withdraw:4) _describe -t key-types 'tipo de chave' key_types -M 'm:{a-z}={A-Z}' ;;
  (withdraw:5) _message 'chave PIX' ;;
  (checkpix:3) _message 'pix_id, o ID impresso por pix' ;;
esac
