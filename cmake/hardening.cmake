# Hardening of every build: stack protector, full RELRO, and _FORTIFY_SOURCE where the code is optimised;
# carried by quenvo_hardening.
#
# Link quenvo_hardening into every target. Sanitizer and fuzz builds, which have their own checks and
# are never shipped, get none of it. The stack protector and full RELRO hold in every build type, the
# None of packaging tools (debhelper) included. _FORTIFY_SOURCE needs optimisation: it is set in the
# optimised build types, and in any other one whose CMAKE_CXX_FLAGS (a packaging tool's CXXFLAGS)
# optimise without setting it themselves; flags that set it keep their own level.
# -z now binds the program's own imports at start-up before RELRO makes the table read-only; it does
# not change libraries opened later with dlopen(RTLD_LAZY), which keep the binding mode they ask for.
add_library(quenvo_hardening INTERFACE)
if(NOT QUENVO_SANITIZE AND NOT QUENVO_FUZZ)
  target_compile_options(quenvo_hardening INTERFACE -fstack-protector-strong)
  target_link_options(quenvo_hardening INTERFACE LINKER:-z,relro,-z,now)
  set(quenvo_flags_optimise OFF)
  if(CMAKE_CXX_FLAGS MATCHES "(^| )-O([1-3gsz]|fast)?( |$)" AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    set(quenvo_flags_optimise ON)
  endif()
  set(quenvo_fortify "$<OR:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<BOOL:${quenvo_flags_optimise}>>")
  # -U first: some compilers define _FORTIFY_SOURCE themselves, and a redefinition is a warning.
  target_compile_options(quenvo_hardening INTERFACE "$<${quenvo_fortify}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
