# Fish completion for quenvo-cli: the command words, and the PIX key types after "withdraw <valor>".

# True when the words before the cursor are the program, "withdraw" and the amount.
function __quenvo_cli_wants_key_type
    set -l words (commandline -opc)
    test (count $words) -eq 3; and test "$words[2]" = withdraw
end

complete -c quenvo-cli -f
complete -c quenvo-cli -n __fish_use_subcommand -a pix -d 'cria uma cobrança PIX e imprime o BR Code e o ID'
complete -c quenvo-cli -n __fish_use_subcommand -a checkpix -d 'imprime o status de uma cobrança'
complete -c quenvo-cli -n __fish_use_subcommand -a withdraw -d 'faz um saque para uma chave PIX'
complete -c quenvo-cli -n __fish_use_subcommand -a help -d 'imprime o texto de uso'
complete -c quenvo-cli -n __fish_use_subcommand -s h -l help -d 'imprime o texto de uso'
complete -c quenvo-cli -n __quenvo_cli_wants_key_type -a CPF -d 'CPF, 11 dígitos'
complete -c quenvo-cli -n __quenvo_cli_wants_key_type -a CNPJ -d 'CNPJ, 14 dígitos'
complete -c quenvo-cli -n __quenvo_cli_wants_key_type -a EMAIL -d 'endereço de e-mail'
complete -c quenvo-cli -n __quenvo_cli_wants_key_type -a PHONE -d 'telefone, como +5511999998888'
complete -c quenvo-cli -n __quenvo_cli_wants_key_type -a RANDOM -d 'chave aleatória'
