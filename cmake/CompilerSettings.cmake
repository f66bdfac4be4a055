# One place for the compile settings every target of the project uses.
add_library(quillset_compile_settings INTERFACE)
target_compile_options(quillset_compile_settings INTERFACE -Wall -Wextra -Werror
  -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor -Wcast-qual)
target_compile_definitions(quillset_compile_settings INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS
  QT_DISABLE_DEPRECATED_UP_TO=0x060400
  QUILLSET_SUPPORT_EMAIL="${QUILLSET_SUPPORT_EMAIL}"
  QUILLSET_CONTACT_URL="${QUILLSET_CONTACT_URL}"
  QUILLSET_VERSION="${PROJECT_VERSION}")
if(QUILLSET_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(quillset_compile_settings INTERFACE ${_san})
  target_link_options(quillset_compile_settings INTERFACE ${_san})
endif()
