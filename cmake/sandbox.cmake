# Installs the sandbox (component `sandbox`): the fake service's Python package, the quenvo-sandbox
# command that starts it, and its man page. The installed sandbox speaks HTTP/1.1: the fake service's
# HTTP/2 side, which needs python3-h2, stays with the tests.
include(GNUInstallDirs)

set(quenvo_sandbox_package_destination ${CMAKE_INSTALL_DATADIR}/quenvo-cli)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/quenvo_fake
        DESTINATION ${quenvo_sandbox_package_destination}
        COMPONENT sandbox
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES_MATCHING PATTERN "*.py"
        PATTERN "*_test.py" EXCLUDE
        PATTERN "clock.py" EXCLUDE
        PATTERN "http2.py" EXCLUDE
        PATTERN "__pycache__" EXCLUDE)

# The command finds the package from where it is installed, so any --prefix works.
file(RELATIVE_PATH quenvo_sandbox_package_dir /${CMAKE_INSTALL_BINDIR} /${quenvo_sandbox_package_destination})
configure_file(${PROJECT_SOURCE_DIR}/tools/quenvo-sandbox.in ${CMAKE_CURRENT_BINARY_DIR}/quenvo-sandbox @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/quenvo-sandbox DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sandbox)

set(quenvo_sandbox_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-sandbox.1.gz)
quenvo_gzip(quenvo_sandbox_man_page ${PROJECT_SOURCE_DIR}/tools/quenvo-sandbox.1 ${quenvo_sandbox_man_page})
install(FILES ${quenvo_sandbox_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sandbox)
