# Writes INPUT as a byte array behind a std::string_view named IDENT in NAMESPACE.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}\n#include <string_view>\nnamespace ${NAMESPACE} {\nstatic const char data[] = {${bytes} '\\0'};\nextern const std::string_view ${IDENT};\nconst std::string_view ${IDENT}(data, ${size});\n}\n")
