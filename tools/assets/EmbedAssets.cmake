# sv_embed_assets(<target> <input dir> <namespace> <function> [DEPENDS <targets...>])
# A static library holding every file of the folder, Brotli-compressed by embed_assets, with the
# script hash records; it defines `const <namespace>::EmbeddedAssetSet& <namespace>::<function>()`.
# The generator runs on every build (the folder may be produced by the build itself) and rewrites
# its output only when the folder changed.
include_guard(GLOBAL)

function(sv_embed_assets target input ns function)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_target(${target}_generate
                    COMMAND embed_assets --input ${input} --output ${out} --namespace ${ns}
                            --function ${function}
                    BYPRODUCTS ${out}
                    COMMENT "Embedding ${input}" VERBATIM)
  add_dependencies(${target}_generate embed_assets ${ARG_DEPENDS})
  add_library(${target} STATIC ${out})
  add_dependencies(${target} ${target}_generate)
  # The generated tables are data: no sanitizer instrumentation, no debug information.
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-O1;-g0;-fno-sanitize=all")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
