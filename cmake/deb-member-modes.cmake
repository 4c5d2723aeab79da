# Run by cpack once it has made the .debs (CPACK_POST_BUILD_SCRIPTS). A .deb is an ar archive of three
# files, debian-binary, control.tar.* and data.tar.*, whose header fields carry a file mode; cpack takes
# it from the files it wrote, so it follows the umask of whoever packs. Each member gets 0644 here, as
# dpkg-deb writes it, so that packing under any umask gives the same bytes.
set(quenvo_member_mode "100644  ") # the header's mode field: octal, padded with spaces to 8 bytes
string(RANDOM LENGTH 8 quenvo_suffix)
set(quenvo_mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode-${quenvo_suffix}")
file(WRITE "${quenvo_mode_file}" "${quenvo_member_mode}")
foreach(quenvo_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT quenvo_package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${quenvo_package}" quenvo_size)
  set(quenvo_offset 8) # after the "!<arch>\n" magic; each member: a 60-byte header, the data, an even pad
  while(quenvo_offset LESS quenvo_size)
    file(READ "${quenvo_package}" quenvo_header OFFSET ${quenvo_offset} LIMIT 60)
    string(SUBSTRING "${quenvo_header}" 40 8 quenvo_mode)
    string(SUBSTRING "${quenvo_header}" 48 10 quenvo_member_size)
    string(STRIP "${quenvo_member_size}" quenvo_member_size)
    if(NOT quenvo_member_size MATCHES "^[0-9]+$" OR NOT quenvo_mode MATCHES "^100[0-7][0-7][0-7]  $")
      message(FATAL_ERROR "${quenvo_package}: not the ar archive of a .deb at byte ${quenvo_offset}")
    endif()
    if(NOT quenvo_mode STREQUAL quenvo_member_mode)
      math(EXPR quenvo_mode_offset "${quenvo_offset} + 40")
      execute_process(COMMAND dd "of=${quenvo_package}" bs=1 seek=${quenvo_mode_offset} conv=notrunc status=none
                      INPUT_FILE "${quenvo_mode_file}" RESULT_VARIABLE quenvo_written)
      if(NOT quenvo_written EQUAL 0)
        message(FATAL_ERROR "${quenvo_package}: the mode of an archive member could not be set (dd: ${quenvo_written})")
      endif()
    endif()
    math(EXPR quenvo_offset "${quenvo_offset} + 60 + ${quenvo_member_size} + ${quenvo_member_size} % 2")
  endwhile()
endforeach()
file(REMOVE "${quenvo_mode_file}")
