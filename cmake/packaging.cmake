# Installs the man page, shell completions, copyright and changelog next to the binary, and describes the .deb.
include(GNUInstallDirs)

# Compresses `input` into `output` as Debian ships man pages and changelogs; gzip -n keeps the archive
# reproducible (no name, no time). The file is made with every build (target `name`).
function(quenvo_gzip name input output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9 -n -c ${input} > ${output} DEPENDS ${input} VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()

# Who answers for the package: the .deb's maintainer and the changelog's signature.
set(CPACK_PACKAGE_CONTACT "quenvo-cli maintainers <maintainers@quenvo-cli.invalid>")

# The man page's footer and the changelog's latest entry carry the project's version.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/quenvo-cli.1.in ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1 @ONLY)
set(quenvo_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1.gz)
quenvo_gzip(quenvo_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1 ${quenvo_man_page})

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(quenvo_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
quenvo_gzip(quenvo_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog ${quenvo_changelog})

install(FILES ${quenvo_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Completions where each shell looks for those of installed packages (zsh: Debian's vendor directory).
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/quenvo-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quenvo-cli)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/quenvo-cli.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _quenvo-cli)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/quenvo-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${quenvo_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvo-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quenvo-cli")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PIX charges and withdrawals from the command line")
# Shown as written: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "quenvo-cli moves money through PIX, Brazil's instant-payment scheme, from a
terminal, using the HTTPS API of a payment service account: it creates PIX
charges and prints their BR Code (the copy-and-paste payment text) and id,
checks a charge's status, and pays out to PIX keys with a one-line receipt.
One run makes at most one HTTPS exchange and exits with status 0 or 1, so the
tool is easy to script.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the executable links (libc) comes from dpkg-shlibdeps and is appended to the list below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl (the OpenSSL build, libcurl.so.4) and ICU's common library (libicuuc.so.N, in Debian's
# libicuN) are opened with dlopen at run time, so shlibdeps cannot see them; 7.85 is the first libcurl
# release with CURLOPT_PROTOCOLS_STR, which the transport sets. ICU's package name carries the major
# version that the headers of the build name, and with it every function the client calls.
string(REGEX MATCH "^[0-9]+" quenvo_icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libicu${quenvo_icu_major}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# qrencode draws a charge's BR Code as a QR code on the terminal (a recipe of the man page).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, qrencode")
include(${CMAKE_CURRENT_LIST_DIR}/sandbox.cmake)
include(CPack)
