# Installs the sandbox with the client: the fake service's Python package, the quenvo-sandbox command
# that starts it, its man page and completions; the package then needs python3 and openssl.
include(GNUInstallDirs)

set(quenvo_sandbox_package_destination ${CMAKE_INSTALL_DATADIR}/quenvo-cli)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/quenvo_fake
        DESTINATION ${quenvo_sandbox_package_destination}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES_MATCHING PATTERN "*.py"
        PATTERN "*_test.py" EXCLUDE
        PATTERN "clock.py" EXCLUDE
        PATTERN "__pycache__" EXCLUDE)

# The command finds the package from where it is installed, so any --prefix works.
file(RELATIVE_PATH quenvo_sandbox_package_dir /${CMAKE_INSTALL_BINDIR} /${quenvo_sandbox_package_destination})
configure_file(${PROJECT_SOURCE_DIR}/tools/quenvo-sandbox.in ${CMAKE_CURRENT_BINARY_DIR}/quenvo-sandbox @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/quenvo-sandbox DESTINATION ${CMAKE_INSTALL_BINDIR})

set(quenvo_sandbox_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-sandbox.1.gz)
quenvo_gzip(quenvo_sandbox_man_page ${PROJECT_SOURCE_DIR}/tools/quenvo-sandbox.1 ${quenvo_sandbox_man_page})
install(FILES ${quenvo_sandbox_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Its completions, where the client's go (packaging.cmake).
install(FILES ${PROJECT_SOURCE_DIR}/completion/quenvo-sandbox.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quenvo-sandbox)
install(FILES ${PROJECT_SOURCE_DIR}/completion/quenvo-sandbox.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _quenvo-sandbox)
install(FILES ${PROJECT_SOURCE_DIR}/completion/quenvo-sandbox.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The sandbox runs on Python 3 and makes its throwaway CA with the openssl command (after the client's
# own dependencies, which packaging.cmake sets before it includes this file).
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3, openssl")
