# Compiles files into the program as std::string_view constants.
# vanu_embed_files(<target> <namespace> <files...>) makes a static library <target> and a header
# <target>.h declaring one constant per file, named after the file ("link_policy.js" -> link_policy_js).

set(VANU_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(vanu_embed_identifier path out)
  get_filename_component(name "${path}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" ident)
  set(${out} "${ident}" PARENT_SCOPE)
endfunction()

function(vanu_embed_files target namespace)
  set(gen_dir "${CMAKE_BINARY_DIR}/generated")
  set(header "${gen_dir}/${target}.h")
  set(decls "")
  set(entries "")
  set(sources "")
  foreach(path IN LISTS ARGN)
    vanu_embed_identifier("${path}" ident)
    string(APPEND decls "extern const std::string_view ${ident};\n")
    get_filename_component(file_name "${path}" NAME)
    string(APPEND entries "    {\"${file_name}\", &${ident}},\n")
    set(out "${gen_dir}/${target}/${ident}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${out} -DNAMESPACE=${namespace} -DIDENT=${ident}
              -P "${VANU_EMBED_SCRIPT}"
      DEPENDS "${path}" "${VANU_EMBED_SCRIPT}"
      VERBATIM)
    list(APPEND sources "${out}")
  endforeach()
  file(CONFIGURE OUTPUT "${header}" CONTENT
"// Generated: files compiled into the program.\n#pragma once\n#include <string_view>\nnamespace ${namespace} {\n${decls}\n// The file's content by its name (\"event.js\"); empty when there is no such file.\nstd::string_view lookup(std::string_view file_name);\n}\n")
  file(CONFIGURE OUTPUT "${gen_dir}/${target}.cpp" CONTENT
"#include \"${target}.h\"\n#include <utility>\nnamespace ${namespace} {\nstd::string_view lookup(std::string_view file_name) {\n  static const std::pair<std::string_view, const std::string_view*> files[] = {\n${entries}    {\"\", nullptr}};\n  for (const auto& [name, content] : files)\n    if (content && name == file_name) return *content;\n  return {};\n}\n}\n")
  add_library(${target} STATIC "${gen_dir}/${target}.cpp" ${sources})
  target_include_directories(${target} PUBLIC "${gen_dir}")
endfunction()

# vanu_embed_tree(<target> <namespace> <folder>) makes a static library <target> and a header
# <target>.h with the files under <folder> (searched again at each build): `files()` gives each
# one's path from the folder with a leading "/" and its content. A folder that does not exist
# gives no files.
function(vanu_embed_tree target namespace folder)
  set(gen_dir "${CMAKE_BINARY_DIR}/generated")
  set(paths "")
  if(IS_DIRECTORY "${folder}")
    file(GLOB_RECURSE paths LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
    list(SORT paths)
  endif()
  set(decls "")
  set(entries "")
  set(sources "")
  set(index 0)
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH relative "${folder}" "${path}")
    set(ident "file_${index}")
    math(EXPR index "${index} + 1")
    string(APPEND decls "extern const std::string_view ${ident};\n")
    string(REPLACE "\\" "\\\\" escaped "${relative}")
    string(REPLACE "\"" "\\\"" escaped "${escaped}")
    string(APPEND entries "    {\"/${escaped}\", &${ident}},\n")
    set(out "${gen_dir}/${target}/${ident}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${out} -DNAMESPACE=${namespace} -DIDENT=${ident}
              -P "${VANU_EMBED_SCRIPT}"
      DEPENDS "${path}" "${VANU_EMBED_SCRIPT}"
      VERBATIM)
    list(APPEND sources "${out}")
  endforeach()
  file(CONFIGURE OUTPUT "${gen_dir}/${target}.h" CONTENT
"// Generated: a folder's files compiled into the program.\n#pragma once\n#include <string_view>\n#include <utility>\n#include <vector>\nnamespace ${namespace} {\n// (path with a leading \"/\", content) of every file, in path order.\nstd::vector<std::pair<std::string_view, std::string_view>> files();\n}\n")
  file(CONFIGURE OUTPUT "${gen_dir}/${target}.cpp" CONTENT
"#include \"${target}.h\"\nnamespace ${namespace} {\n${decls}\nstd::vector<std::pair<std::string_view, std::string_view>> files() {\n  static const std::pair<std::string_view, const std::string_view*> table[] = {\n${entries}    {\"\", nullptr}};\n  std::vector<std::pair<std::string_view, std::string_view>> out;\n  for (const auto& [path, content] : table)\n    if (content) out.emplace_back(path, *content);\n  return out;\n}\n}\n")
  add_library(${target} STATIC "${gen_dir}/${target}.cpp" ${sources})
  target_include_directories(${target} PUBLIC "${gen_dir}")
endfunction()
