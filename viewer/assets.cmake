# Writes OUT, a C++ file holding the contents of CSS and JS as the viewer's page assets.
file(READ ${CSS} css)
file(READ ${JS} js)
foreach(text IN ITEMS "${css}" "${js}")
  string(FIND "${text}" ")asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an asset holds the raw string's closing sequence")
  endif()
endforeach()
file(WRITE ${OUT} "// Generated from page.css and page.js.\n#include \"viewer/assets.h\"\n\n"
  "namespace voxtrail::viewer {\n\n"
  "extern const std::string_view pageStyle = R\"asset(${css})asset\";\n"
  "extern const std::string_view pageScript = R\"asset(${js})asset\";\n\n"
  "}  // namespace voxtrail::viewer\n")
