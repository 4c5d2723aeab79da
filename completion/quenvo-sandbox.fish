# Fish completion for quenvo-sandbox: its commands and options, and after "run" a command with its own completion.

# True when the command word (the one after quenvo-sandbox) is one of the arguments.
function __quenvo_sandbox_command_is
    set -l words (commandline -opc)
    test (count $words) -ge 2; and contains -- $words[2] $argv
end

complete -c quenvo-sandbox -f
complete -c quenvo-sandbox -n __fish_use_subcommand -a run -d 'roda um comando apontado para o sandbox'
complete -c quenvo-sandbox -n __fish_use_subcommand -a shell -d 'abre um shell apontado para o sandbox'
complete -c quenvo-sandbox -n __fish_use_subcommand -a start -d 'inicia o sandbox e aponta o shell para ele'
complete -c quenvo-sandbox -n __fish_use_subcommand -a env -d 'imprime as linhas de start de novo'
complete -c quenvo-sandbox -n __fish_use_subcommand -a status -d 'diz se o sandbox está rodando'
complete -c quenvo-sandbox -n __fish_use_subcommand -a pay -d 'paga uma cobrança pendente'
complete -c quenvo-sandbox -n __fish_use_subcommand -a reset -d 'esquece todas as cobranças e saques'
complete -c quenvo-sandbox -n __fish_use_subcommand -a stop -d 'para o sandbox e desfaz as linhas de start'
complete -c quenvo-sandbox -n __fish_use_subcommand -a help -d 'mostra o texto de uso'
complete -c quenvo-sandbox -n __fish_use_subcommand -s h -l help -d 'mostra o texto de uso'
complete -c quenvo-sandbox -n '__quenvo_sandbox_command_is run' -a '(__fish_complete_subcommand --fcs-skip=2)'
complete -c quenvo-sandbox -n '__quenvo_sandbox_command_is start' -l pay-after -x -a never \
    -d 'segundos até uma cobrança se pagar sozinha, ou never'
complete -c quenvo-sandbox -n '__quenvo_sandbox_command_is start env stop' -l fish -d 'linhas para o fish'
