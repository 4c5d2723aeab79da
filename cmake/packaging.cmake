# Installs the man page and bash completion next to the binary, and describes the Debian package.
include(GNUInstallDirs)

# Debian ships man pages compressed; gzip -n keeps the archive reproducible (no name, no time).
set(quenvo_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1.gz)
add_custom_command(
  OUTPUT ${quenvo_man_page}
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/quenvo-cli.1 > ${quenvo_man_page}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/quenvo-cli.1
  VERBATIM)
add_custom_target(quenvo_man_page ALL DEPENDS ${quenvo_man_page})

install(FILES ${quenvo_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/quenvo-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quenvo-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvo-cli)
set(CPACK_PACKAGE_VENDOR "quenvo-cli")
set(CPACK_PACKAGE_CONTACT "quenvo-cli maintainers <maintainers@quenvo-cli.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PIX charges and withdrawals from the command line")
set(CPACK_PACKAGE_DESCRIPTION "quenvo-cli creates PIX charges and prints their BR Code, checks \
their status, and pays out to PIX keys, through the payment service's HTTPS API.")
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
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
