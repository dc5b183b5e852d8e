# Writes OUT, a C++ file holding the contents of CSS and JS as the inspector's page assets.
file(READ ${CSS} css)
file(READ ${JS} js)
foreach(text IN ITEMS "${css}" "${js}")
  string(FIND "${text}" ")asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an asset holds the raw string's closing sequence")
  endif()
endforeach()
file(WRITE ${OUT} "// Generated from report.css and report.js.\n#include \"review/assets.h\"\n\n"
  "namespace voxtrail::review {\n\n"
  "extern const std::string_view reportStyle = R\"asset(${css})asset\";\n"
  "extern const std::string_view reportScript = R\"asset(${js})asset\";\n\n"
  "}  // namespace voxtrail::review\n")
