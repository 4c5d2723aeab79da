# Installs the client and the sandbox as two components and describes their two .debs: quenvo-cli
# (the client, its man page and completions) and quenvo-sandbox (the sandbox command beside it).
include(GNUInstallDirs)

# Directories that the install and the packages make get the mode that Debian expects, whatever the
# umask of the person who builds (a normal user's is 0002 on Debian 13); the files' own modes are fixed
# by each install() rule, so that builds under any umask give the same packages.
set(quenvo_directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                 WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${quenvo_directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${quenvo_directory_permissions})

# Compresses `input` into `output` as Debian ships man pages and changelogs; gzip -n keeps the archive
# reproducible (no name, no time). The file is made with every build (target `name`).
function(quenvo_gzip name input output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9 -n -c ${input} > ${output} DEPENDS ${input} VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()

# Who answers for the packages: the .debs' maintainer and the changelog's signature.
set(CPACK_PACKAGE_CONTACT "quenvo-cli maintainers <maintainers@quenvo-cli.invalid>")

# The man page's footer and the changelog's latest entry carry the project's version.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/quenvo-cli.1.in ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1 @ONLY)
set(quenvo_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1.gz)
quenvo_gzip(quenvo_man_page ${CMAKE_CURRENT_BINARY_DIR}/quenvo-cli.1 ${quenvo_man_page})

# The time of the changelog's latest entry, in seconds since the epoch, from its first signature line
# (" -- NAME <MAIL>  Sun, 20 Dec 2026 12:00:00 +0000", the form of RFC 5322 that Debian writes).
function(quenvo_changelog_time changelog result)
  file(STRINGS ${changelog} signatures REGEX "^ -- ")
  list(GET signatures 0 signature)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT signature MATCHES "  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: the latest entry's signature line has no date that can be read: ${signature}")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  if(month LESS 0)
    message(FATAL_ERROR "${changelog}: unknown month ${CMAKE_MATCH_2} in: ${signature}")
  endif()
  # Days since 1970-01-01 of a date of the proleptic Gregorian calendar, counted from March, so that
  # the leap day ends a year (years from 1970 on only).
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR shifted "${month} + 9")
  else()
    math(EXPR shifted "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
  math(EXPR seconds "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} ${CMAKE_MATCH_7} -1 * ${offset}")
  set(${result} ${seconds} PARENT_SCOPE)
endfunction()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(quenvo_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
quenvo_gzip(quenvo_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog ${quenvo_changelog})

# Copyright and changelog in the package's own doc directory, as every Debian package has them; left
# out with QUENVO_INSTALL_DEBIAN_DOCS=OFF for a packaging tool that installs its own (debhelper does).
function(quenvo_package_docs component package)
  if(NOT QUENVO_INSTALL_DEBIAN_DOCS)
    return()
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${quenvo_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# A command's completions where each shell looks for them, from completion/COMMAND.{bash,zsh,fish}; a
# shell without a file is left out. zsh looks in Debian's vendor directory under /usr (where the
# packages install) and in site-functions under /usr/local: the prefix, known only when installing (a
# package and `cmake --install --prefix` install one build in different places), chooses.
function(quenvo_completions component command)
  set(dir ${PROJECT_SOURCE_DIR}/completion)
  if(EXISTS ${dir}/${command}.bash)
    install(FILES ${dir}/${command}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${command} COMPONENT ${component})
  endif()
  if(EXISTS ${dir}/${command}.zsh)
    install(CODE "
      set(quenvo_zsh_dir site-functions)
      if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr$\")
        set(quenvo_zsh_dir vendor-completions)
      endif()
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${quenvo_zsh_dir}\" TYPE FILE
           RENAME _${command} FILES \"${dir}/${command}.zsh\")"
      COMPONENT ${component})
  endif()
  if(EXISTS ${dir}/${command}.fish)
    install(FILES ${dir}/${command}.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
            COMPONENT ${component})
  endif()
endfunction()

install(TARGETS quenvo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${quenvo_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
quenvo_completions(client quenvo-cli)
quenvo_package_docs(client quenvo-cli)

include(${CMAKE_CURRENT_LIST_DIR}/sandbox.cmake)
quenvo_completions(sandbox quenvo-sandbox)
quenvo_package_docs(sandbox quenvo-sandbox)

# cpack reads this before it packs: it fixes the archives' time stamps to the changelog's date.
quenvo_changelog_time(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in quenvo_changelog_time)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake)
# ... and this after it packed: the archive members' modes, made independent of the umask.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-member-modes.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client sandbox)
set(CPACK_PACKAGE_NAME quenvo-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quenvo-cli")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both packages come from this one source, which the changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE quenvo-cli)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quenvo-cli)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "PIX charges and withdrawals from the command line
quenvo-cli moves money through PIX, Brazil's instant-payment scheme, from a
terminal, using the HTTPS API of a payment service account: it creates PIX
charges and prints their BR Code (the copy-and-paste payment text) and id,
checks a charge's status, and pays out to PIX keys with a one-line receipt.
One run makes at most one HTTPS exchange and exits with status 0 or 1, so the
tool is easy to script.")
# What the executable links (libc) comes from dpkg-shlibdeps and is appended to the list below.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS ON)
# libcurl (the OpenSSL build, libcurl.so.4) and ICU's common library (libicuuc.so.N, in Debian's
# libicuN) are opened with dlopen at run time, so shlibdeps cannot see them; 7.85 is the first libcurl
# release with CURLOPT_PROTOCOLS_STR, which the transport sets. ICU's package name carries the major
# version that the headers of the build name, and with it every function the client calls.
string(REGEX MATCH "^[0-9]+" quenvo_icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libicu${quenvo_icu_major}")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "ca-certificates")
# qrencode draws a charge's BR Code as a QR code on the terminal (a recipe of the man page).
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "qrencode, quenvo-sandbox, bash-completion")

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME quenvo-sandbox)
# Python and text only: one package serves every architecture.
set(CPACK_DEBIAN_SANDBOX_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_SANDBOX_DESCRIPTION "local stand-in for the PIX payment service of quenvo-cli
quenvo-sandbox runs, on the user's own machine, a fake of the payment service
that quenvo-cli talks to: charges, payments and withdrawals with no real money,
reached through a local proxy with a throwaway certificate authority. It is a
test tool; production machines need only the quenvo-cli package.")
# The sandbox runs on Python 3, makes its CA with the openssl command, and drives this very client.
set(CPACK_DEBIAN_SANDBOX_PACKAGE_DEPENDS "quenvo-cli (= ${PROJECT_VERSION}), python3, openssl")
include(CPack)
