# Hardening of optimised builds: stack protector, _FORTIFY_SOURCE, full RELRO; carried by quenvo_hardening.
#
# Link quenvo_hardening into every target. It adds nothing to Debug builds (_FORTIFY_SOURCE needs
# optimisation), nor to sanitizer and fuzz builds, which have their own checks and are never shipped.
# -z now binds the program's own imports at start-up before RELRO makes the table read-only; it does
# not change libraries opened later with dlopen(RTLD_LAZY), which keep the binding mode they ask for.
add_library(quenvo_hardening INTERFACE)
if(NOT QUENVO_SANITIZE AND NOT QUENVO_FUZZ)
  set(quenvo_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # -U first: some compilers define _FORTIFY_SOURCE themselves, and a redefinition is a warning.
  target_compile_options(quenvo_hardening INTERFACE
    "$<${quenvo_optimised}:-fstack-protector-strong;-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  target_link_options(quenvo_hardening INTERFACE "$<${quenvo_optimised}:LINKER:-z,relro,-z,now>")
endif()
