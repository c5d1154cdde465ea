# SPDX-License-Identifier: MIT
# TAVEXMSR_SANITIZE applies to every target of the build, so that the library,
# the emulator and the tests are instrumented alike.
if(TAVEXMSR_SANITIZE)
  add_compile_options(-fsanitize=${TAVEXMSR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAVEXMSR_SANITIZE})
endif()
